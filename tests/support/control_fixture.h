#pragma once
// The control file and output target that tests of the phases use: KALMUR.CTL and OUT.SRT of the
// current directory, opened as a run opens them, for a run whose input is no file of theirs.

#include "index/control_file.h"
#include "io/checked_io.h"
#include "io/unfinished_output.h"

namespace kalmur::testing {

// The status of an input that the control file and the output can never be: no file, mode 0644.
inline FileStatus unrelated_input() {
  FileStatus input;
  input.mode = 0644;
  return input;
}

// Where OUT.SRT of the current directory goes.
inline OutputTarget output_target_here() {
  const File here = hold_current_directory_or_stop();
  return find_output_target_or_stop(here, "OUT.SRT");
}

// KALMUR.CTL of the current directory, locked, its rewrite begun.
inline ControlFile open_fresh_control_file() {
  const File here = hold_current_directory_or_stop();
  ControlFile control = open_control_file(here, unrelated_input(), output_target_here());
  begin_rewriting_control_file_or_stop(control, unrelated_input());
  return control;
}

}  // namespace kalmur::testing
