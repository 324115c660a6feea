#pragma once
// The one way a run stops early.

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
// the failure (0: none), or what was refused (MESSAGE_COUNT: nothing).
struct StopReason {
  int system_error = 0;
  MessageNumber refusal = MESSAGE_COUNT;
};

// The reason of a failed system operation, taken right after it failed.
StopReason system_reason();

// The reason of a failed system operation whose number error was taken elsewhere (on another
// thread).
inline StopReason system_reason(int error) { return StopReason{error, MESSAGE_COUNT}; }

// The reason of a refusal, said by the table's text refusal.
inline StopReason refused(MessageNumber refusal) { return StopReason{0, refusal}; }

// Stops as stop_run does, and says on standard error, naming the file (also where the message
// itself names none, as "Datei nicht gefunden"), why: "kalmur: <name>: <reason>".
[[noreturn]] void stop_run(MessageNumber number, const std::string& name, const StopReason& reason);

// Registers discard, which removes a file of the run that no stop may leave behind (the
// unfinished output, the merge's storage) and must be safe inside a signal handler; its owner
// registers it, while the stop signals are held, when it creates the file. Registering one twice
// keeps it once.
void register_discard(void (*discard)());

// Runs every registered discard: the stop path and the signal handler call this one cleanup.
// Safe inside a signal handler.
void discard_run_files();

}  // namespace kalmur
