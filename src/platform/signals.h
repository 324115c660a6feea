#pragma once
// The signals that end a run from outside, and the steps that they must not cut off half-way. A
// part of the thin platform layer.

namespace kalmur::platform {

// Catches the signals that end a run from outside (on POSIX SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU and the real-time signals, and
// the crash signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on a stack of their own; on Windows
// Ctrl+C, Ctrl+Break, the console's close, logoff and shutdown, and an unhandled exception):
// on_stop runs, then the process ends as the signal's default action would. on_stop must be safe
// inside a signal handler. A write past the file size limit fails with an error instead of ending
// the process.
void catch_stop_signals(void (*on_stop)());

// Blocks the stop signals, so that the steps until unblock_stop_signals cannot be cut off
// half-way.
void block_stop_signals();
// Lets the stop signals through again; one that came meanwhile takes effect now.
void unblock_stop_signals();

// From now on a write to a pipe without reader fails with an error instead of ending the process:
// for the report of a run whose output is already in place.
void ignore_broken_pipe();

}  // namespace kalmur::platform
