#pragma once
// The one way a run stops early.

#include <optional>
#include <string>

#include "io/messages.h"

namespace kalmur {

// Prints message number as its table entry says (with name, when the entry takes one), removes
// the files of discard_run_files and ends the process with EXIT_STOPPED;
// the process's end releases the control file's lock and closes every file.
[[noreturn]] void stop_run(MessageNumber number, const char* name = nullptr);
[[noreturn]] inline void stop_run(MessageNumber number, const std::string& name) {
  stop_run(number, name.c_str());
}

// Why a run stops, for the line on standard error that follows its message: the system's number of
// the failure (0: none), or what was refused (none: nothing).
struct StopReason {
  int system_error = 0;
  std::optional<MessageNumber> refusal;
};

// The reason of a failed system operation, taken right after it failed.
StopReason system_reason();

// The reason of a failed system operation whose number error was taken elsewhere (on another
// thread).
inline StopReason system_reason(int error) { return StopReason{error, std::nullopt}; }

// The reason of a refusal, said by the table's text refusal.
inline StopReason refused(MessageNumber refusal) { return StopReason{0, refusal}; }

// Stops as stop_run does, and says on standard error, naming the file (also where the message
// itself names none, as "Datei nicht gefunden"), why: "kalmur: <name>: <reason>".
[[noreturn]] void stop_run(MessageNumber number, const std::string& name, const StopReason& reason);

// Blocks the stop signals (interrupt, terminate, hangup, quit, broken pipe) while a step runs
// that must not be cut off half-way.
void block_stop_signals();
// Lets the stop signals through again; one that came meanwhile takes effect now.
void unblock_stop_signals();

// Clears the progress line, removes the files of the run that no stop may leave behind (the
// unfinished output, the merge's storage), as far as they exist, and cuts a control file that is
// being rewritten to the records written: the stop path and the signal handler call this one
// cleanup. Safe inside a signal handler.
void discard_run_files();

#ifdef KALMUR_FAULT_SEAM
// Test seam: hook runs first in every call of discard_run_files, so that a test can catch a run
// in its stop path; nullptr for none.
void set_discard_hook(void (*hook)());
#endif

}  // namespace kalmur
