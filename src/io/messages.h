#pragma once
// The message table. Every text is code page 437 bytes (ü 0x81,
// ß 0xE1) and goes to standard output followed by a line end; on a terminal that speaks UTF-8 the
// table's texts go out in UTF-8, without the CR before a line end. A name printed with a message
// (a file's, an argument's) shows each control byte, below 0x20 and 0x7F, as '?': a name that
// another user chose cannot steer the terminal or forge a line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kalmur {

enum MessageNumber : int {
  MSG_USAGE = 0,           // fewer than two parameters
  MSG_SCAN_PHASE = 1,      // CR LF, "Lesen, Steuerdatei erstellen"
  MSG_SORT_PHASE = 2,      // "Sortieren"
  MSG_WRITE_PHASE = 3,     // "Sortierte Datei schreiben"
  MSG_OUTPUT_FILE = 4,     // "Ausgabedatei: ", final report
  MSG_NOT_FOUND = 5,       // the input is no regular file that may be read and written
  MSG_UNIT_LIMIT = 6,      // 960 units recorded
  MSG_UNIT_COUNT = 7,      // "Anzahl sortierter Text-Einheiten: ", final report
  MSG_BANNER = 8,          // first output of every run
  MSG_UNIT_TOO_LARGE = 9,  // a full read window holds no end of a unit
  // Failures that stop a run; each is printed followed by the name of the file concerned.
  MSG_OPEN_FAILED = 10,
  MSG_CREATE_FAILED = 11,
  MSG_READ_FAILED = 12,
  MSG_WRITE_FAILED = 13,
  MSG_OUTPUT_NOT_MADE =
      14,  // the output cannot be made: refused, not created, not named or not put in place
  MSG_OUT_OF_MEMORY = 15,  // printed alone
  MSG_OUTPUT_IS_INPUT = 16,
  MSG_INPUT_IS_CONTROL_FILE = 17,
  MSG_CONTROL_FILE_DAMAGED = 18,
  // A complete run below the unit limit that left data out of every unit (an empty end marker).
  MSG_DATA_LEFT_OUT = 19,
  MSG_CONTROL_NOT_REGULAR = 20,  // KALMUR.CTL is a link, a directory or a special file
  MSG_OUTPUT_IS_CONTROL_FILE = 21,
  MSG_INPUT_CHANGED = 22,  // another process cut, rewrote or extended the input during the run
  MSG_LOCK_FAILED = 23,
  MSG_REPORT_FAILED = 24,     // printed alone, to standard error: standard output took no message
  MSG_HELP = 25,              // --help
  MSG_TOO_MANY_FILES = 26,    // no descriptor left to open the file named
  MSG_CONTROL_FOREIGN = 27,   // KALMUR.CTL belongs to another user in a shared directory
  MSG_CONTROL_READABLE = 28,  // KALMUR.CTL of another owner shows the keys to more users
  MSG_RUN_IN_OWN_DIRECTORY = 29,  // standard error: what to do about either
  MSG_STDOUT_IS_RUN_FILE = 30,    // standard error: standard output is the input or KALMUR.CTL
  MSG_STDERR_IS_RUN_FILE = 31,    // standard error is the input or KALMUR.CTL
  MSG_NOT_DURABLE = 32,           // standard error: the output's rename may not survive a crash
  // Lines for standard error.
  MSG_UNKNOWN_OPTION = 33,   // followed by the argument that is no known option
  MSG_WARN_UNIT_LIMIT = 34,  // after the report, data left out at MSG_UNIT_LIMIT: --no-limits
  MSG_HINT_UNIT_SIZE = 35,   // after MSG_UNIT_TOO_LARGE, the end marker occurring later
  MSG_HINT_MISTYPED = 36,    // after MSG_UNIT_TOO_LARGE: the end marker nowhere in the data
  // With --no-limits: the input and its end marker do not fit 32-bit offsets; names the file.
  MSG_INPUT_TOO_LARGE = 37,
  MSG_WAITING_FOR_CONTROL = 38,  // standard error: another process holds KALMUR.CTL's lock
  MSG_WAITING_FOR_INPUT = 39,    // standard error: another process holds the input's lock
  MSG_CONTROL_LINKED = 40,       // KALMUR.CTL has further names (hard links)
  MSG_CONTROL_REPLACED = 41,     // KALMUR.CTL was replaced by another file while the run waited
  // What a refusal refused, for the line on standard error that gives a stop's reason.
  MSG_REASON_NOT_REGULAR = 42,      // a directory, FIFO, device or socket
  MSG_REASON_WRITE_PROTECTED = 43,  // no write permission bit at all
  MSG_REASON_KERNEL_FILE = 44,      // a file of the kernel's own file systems
  MSG_REASON_FOREIGN_LINK = 45,     // a link of neither the caller nor root
  MSG_REASON_DANGLING_LINK = 46,    // a link under the output name that leads to nothing
  MSG_REASON_FOREIGN_FILE = 47,     // a file of another user in a shared sticky directory
  MSG_REASON_SAME_FILE = 48,        // one file under two of the run's names
  MSG_REASON_CHANGED = 49,          // another process changed the input during the run
  MSG_REASON_LINKED = 50,           // a file with further names (hard links)
  MSG_REASON_TOO_LARGE = 51,        // data too large for the control file's 32-bit offsets
  MSG_REASON_LINK_IN_SHARED = 52,   // a link of the caller or root where others may have moved it
  MSG_USAGE_LINE = 53,  // standard error, after every usage stop: the call with its options
  // Warnings after the report of a complete run, each followed by a value.
  MSG_WARN_BACKSLASH = 54,        // an end marker of n, r and t alone: a backslash lost?
  MSG_WARN_FIELD_NOWHERE = 55,    // a field marker that no unit holds
  MSG_WARN_MISTYPED = 56,         // the end marker nowhere in the data before the run appended it
  MSG_WARN_OPTION_AS_FIELD = 57,  // a field marker that looks like an option of the program
  MSG_UNDO_APPEND = 58,           // after a warning: the command that takes the append back
  MSG_REASON_IN_USE = 59,         // on Windows: a file that another program holds open
  // The words of the progress line on a terminal.
  MSG_PROGRESS_READING = 60,
  MSG_PROGRESS_SORTING = 61,
  MSG_PROGRESS_WRITING = 62,
  MSG_DIN_ENCODING = 63,  // standard error: the encoding that --din took for the keys
  MSG_UNDO_LENGTH = 64,   // after a warning, for a name with control bytes: the data's length
  MESSAGE_COUNT = 65
};

// Exit statuses: all data sorted; a complete run that left data out of the output; a stop that
// leaves no sorted output.
inline constexpr int EXIT_COMPLETE = 0;
inline constexpr int EXIT_DATA_LEFT_OUT = 1;
inline constexpr int EXIT_STOPPED = 2;

// The bytes of message number, without the line end that printing adds.
std::string_view message_text(MessageNumber number);

// How a message stands with the name that comes with it (a file's, or a value): alone (the name is
// not printed), followed by it, or after "kalmur: <name>: ", as Unix tools begin a line about a
// file.
enum class Layout { ALONE, WITH_NAME, AFTER_NAME };

// Where a message goes and how: part of its table entry, so that no caller decides it.
struct MessageForm {
  bool to_errors;  // standard error; otherwise standard output
  Layout layout;
};
#ifdef KALMUR_FAULT_SEAM
// Test seam: the form of message number, as its table entry gives it.
MessageForm message_form(MessageNumber number);
#endif

// Prints message number as its table entry says (to standard output or standard error; alone,
// followed by name, or after "kalmur: <name>: "), and a line end, in one write: the one way a
// table text is printed. A message after "kalmur: <name>: " may be followed by value, and then by
// the text of message tail and tail_value.
void say(MessageNumber number, std::string_view name = {}, std::string_view value = {},
         std::optional<MessageNumber> tail = std::nullopt, std::string_view tail_value = {});

// Decides once, before the first message, whether the table's texts go out in UTF-8.
void choose_message_encoding();

// Room for the decimal digits of any 64-bit count.
inline constexpr std::size_t DECIMAL_SIZE = 20;

// The decimal digits of value, most significant first, stored in digits; the view of them. For the
// numbers that messages show, without allocating.
std::string_view decimal_text(std::uint64_t value, char (&digits)[DECIMAL_SIZE]);

// Prints text and a line end in one write (the count text, the output name).
void print_text(std::string_view text);

// True once any message could not be written to standard output.
bool report_failed();

// Prints "kalmur: ", name, ": ", the system's text for error and a line end to standard error: the
// reason of a stop that the system gave.
void print_error_reason(std::string_view name, int error);

}  // namespace kalmur
