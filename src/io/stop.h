#pragma once
// The one way a run stops early.

#include <string>

#include "io/messages.h"

namespace kalmur {

// Prints message number (followed by name when name is not null; MSG_REPORT_FAILED goes to
// standard error), removes the files of discard_run_files and ends the process with EXIT_STOPPED; the
// process's end releases the control file's lock and closes every file.
[[noreturn]] void stop_run(MessageNumber number, const char* name = nullptr);
[[noreturn]] inline void stop_run(MessageNumber number, const std::string& name) {
  stop_run(number, name.c_str());
}

// Removes the files of the run that no stop may leave behind: the unfinished output and the
// merge's temporary storage. Safe inside a signal handler.
void discard_run_files();

}  // namespace kalmur
