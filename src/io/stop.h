#pragma once
// The one way a run stops early.

#include <string>

#include "io/messages.h"

namespace kalmur {

// Prints message number (followed by name when name is not null; MSG_REPORT_FAILED goes to
// standard error), removes the files of discard_run_files and ends the process with EXIT_STOPPED;
// the process's end releases the control file's lock and closes every file.
[[noreturn]] void stop_run(MessageNumber number, const char* name = nullptr);
[[noreturn]] inline void stop_run(MessageNumber number, const std::string& name) {
  stop_run(number, name.c_str());
}

// Why a run stops, for the line on standard error that follows its message: the system's number of
// the failure (0: none), or what was refused (MESSAGE_COUNT: nothing).
struct StopReason {
  int system_error = 0;
  MessageNumber refusal = MESSAGE_COUNT;
};

// The reason of a failed system operation, taken right after it failed.
StopReason system_reason();

// The reason of a refusal, said by the table's text refusal.
inline StopReason refused(MessageNumber refusal) { return StopReason{0, refusal}; }

// Stops as stop_run does (name on standard output unless the message names no file, as "Datei
// nicht gefunden"), and says on standard error, naming the file, why: "kalmur: <name>: <reason>".
[[noreturn]] void stop_run(MessageNumber number, const std::string& name, const StopReason& reason);

// Removes the files of the run that no stop may leave behind: the unfinished output and the
// merge's temporary storage. Safe inside a signal handler.
void discard_run_files();

}  // namespace kalmur
