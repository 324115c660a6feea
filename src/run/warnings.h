#pragma once
// The warnings after the report of a complete run: where the result is likely not what its user
// meant.

#include <cstdint>
#include <string_view>

#include "input/prepare.h"
#include "input/scan.h"

namespace kalmur {

// What the warnings look at: the call as it was typed, and what the run found.
struct RunOutcome {
  std::string_view input_name;
  std::string_view end_marker_typed;  // the argument before its decoding
  bool field_given = false;
  std::string_view field_typed;
  bool field_after_separator = false;  // a "--" stood before it
  bool second_field_given = false;
  std::string_view second_field_typed;
  bool second_field_after_separator = false;
  std::int64_t data_length = 0;  // the data with its end marker
  InputBefore before;            // the input before the run wrote to it
  const ScanResult* scan = nullptr;
};

// Prints on standard error one line "kalmur: <input>: Warnung: ..." for each of these that
// applies: a field marker that looks like an option of the program; an end marker made of the
// letters n, r and t alone (a backslash that the shell took); an end marker that the data did not
// hold before the run appended it (a mistyped one); a field marker that no unit holds; data left
// out at the unit limit. Where the run appended the end marker, the line about the marker names
// the command that takes the append back. Allocates nothing: the output is in place by then.
void warn_after_report(const RunOutcome& outcome);

}  // namespace kalmur
