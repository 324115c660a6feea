#pragma once
// The console and the process: standard output, the standard descriptors, the arguments and how
// names are shown. A part of the thin platform layer, beside the files (file_io.h) and the signals
// (signals.h).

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

// True where the system's own programs take their switches with a slash, so that "/?" asks for
// help (Windows).
inline constexpr bool SLASH_SWITCHES =
#ifdef _WIN32
    true;
#else
    false;
#endif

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

}  // namespace kalmur::platform
