#pragma once
// The console and the process: standard output, the standard descriptors, and the signals that end
// a run from outside. The other half of the thin platform layer.

#include <cstddef>
#include <string_view>

namespace kalmur::platform {

#ifdef _WIN32
// The process's arguments, which Windows gives as UTF-16, as the program's UTF-8 (text_windows.h),
// in a vector of argc + 1 entries that lasts as long as the process.
char** arguments_in_utf8(int argc, wchar_t** argv);
#endif

// Turns argument, as the entry point gave it, into the bytes that a marker typed there stands for:
// on Windows those of the ANSI code page, as programs there have always received them, in place;
// false, leaving the argument as it was, when one of its characters has no exact byte there.
// Elsewhere the bytes stay as they are.
bool take_marker_bytes(char* argument);

// name (a file's, an argument's) as the console shows it: on Windows the UTF-8 name in code page
// 437, '?' for each character that it lacks, stored in room (capacity bytes; a longer name is cut);
// elsewhere name itself.
std::string_view name_for_console(std::string_view name, char* room, std::size_t capacity);

// Opens each of the standard descriptors 0, 1 and 2 that is closed on the null device, so that no
// file the run opens later can take its number and receive its messages; false when one stays
// closed.
bool open_closed_standard_descriptors();

// One piece of a line written to standard output.
struct ConsolePiece {
  const void* bytes;
  std::size_t length;
};

// Writes the pieces to standard output, in this order and as one write where the system can; false
// when not everything went out.
bool write_console(const ConsolePiece* pieces, std::size_t count);

// Writes bytes to standard error, for the one message that standard output did not take.
bool write_error_console(const void* bytes, std::size_t length);

// The standard descriptors that messages go to.
inline constexpr int STANDARD_OUTPUT = 1;
inline constexpr int STANDARD_ERROR = 2;

// True when the standard descriptor stream is a terminal (on Windows a console).
bool is_terminal(int stream);

// The number of columns of the terminal that the standard descriptor stream is; 80 where it
// cannot be told.
std::size_t terminal_width(int stream);

// True when messages to the standard descriptor stream go out in UTF-8: on POSIX where the
// locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8, a terminal, a pipe or a file alike; on
// Windows where the stream is a console that speaks it.
bool console_speaks_utf8(int stream);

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
