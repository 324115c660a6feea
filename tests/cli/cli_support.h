#pragma once
// Helpers for tests of the real kalmur binary: what a run prints, and the control file's records.

#include <cstdint>
#include <string>
#include <vector>

namespace kalmur::testing {

// Standard output of the banner and the empty line after it.
inline const std::string BANNER = "*** KALMUR Version 1.2 *** \r\n\n";

// Standard output of a complete run with unit_count units into output_name; with limit, the unit
// limit message stands after the scan phase; with left_out, the message about data behind the last
// end marker does.
std::string complete_run_output(std::uint32_t unit_count, const std::string& output_name,
                                bool limit = false, bool left_out = false);

// One record of KALMUR.CTL as the test reads it, independently of the program's own code.
struct CtlRecord {
  std::string key;  // bytes before the terminator
  std::int32_t start = 0;
  std::int32_t end = 0;
};

// The records of a control file's bytes; fails the test when the size is no multiple of 64.
std::vector<CtlRecord> parse_control_file(const std::string& bytes);

// Checks a control file after a complete run: keys in ascending unsigned byte order, and each
// record's offsets describe a unit of input that ends with end_marker; and checks that output is
// exactly those units in record order.
void expect_sorted_run(const std::string& input, const std::string& end_marker,
                       const std::vector<CtlRecord>& records, const std::string& output);

}  // namespace kalmur::testing
