#include "run/warnings.h"

#include <cstddef>

#include "io/messages.h"
#include "run/options.h"

namespace kalmur {
namespace {

// Room for the command that takes an append back: the name quoted, each byte at most four.
inline constexpr std::size_t UNDO_COMMAND_SIZE = 4 * 4096 + 64;

// True where name holds a control byte, which a line shows as '?': a command with it would name
// another file.
bool holds_control_byte(std::string_view name) {
  for (const char byte : name) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 || value == 0x7F) return true;
  }
  return false;
}

// The command that cuts the input back to its data before the run, "truncate -s N -- 'name'", the
// name quoted for a POSIX shell; stored in command.
std::string_view undo_command(const RunOutcome& outcome, char (&command)[UNDO_COMMAND_SIZE]) {
  std::size_t length = 0;
  const auto add = [&](std::string_view text) {
    for (const char byte : text) {
      if (length < UNDO_COMMAND_SIZE) command[length++] = byte;
    }
  };
  add("truncate -s ");
  char digits[DECIMAL_SIZE];
  add(decimal_text(static_cast<std::uint64_t>(outcome.before.data_length), digits));
  add(" -- '");
  for (const char byte : outcome.input_name) {
    if (byte == '\'') {
      add("'\\''");
    } else {
      add({&byte, 1});
    }
  }
  add("'");
  return {command, length};
}

// True for an end marker that a shell makes of "\n", "\r" or "\t" typed without quotes: the
// letters n, r and t alone, at most 8 of them.
bool letters_of_lost_backslashes(std::string_view marker) {
  if (marker.empty() || marker.size() > 8) return false;
  for (const char byte : marker) {
    if (byte != 'n' && byte != 'r' && byte != 't') return false;
  }
  return true;
}

}  // namespace

void warn_after_report(const RunOutcome& outcome) {
  const ScanResult& scan = *outcome.scan;
  const std::string_view input = outcome.input_name;
  if (outcome.field_given && !outcome.field_after_separator &&
      looks_like_option(outcome.field_typed)) {
    say(MSG_WARN_OPTION_AS_FIELD, input, outcome.field_typed);
  }
  if (outcome.second_field_given && !outcome.second_field_after_separator &&
      looks_like_option(outcome.second_field_typed)) {
    say(MSG_WARN_OPTION_AS_FIELD, input, outcome.second_field_typed);
  }
  const bool appended = outcome.data_length != outcome.before.data_length;
  // The command that takes the append back; where the name holds a control byte, the length that
  // the data had instead.
  char command[UNDO_COMMAND_SIZE];
  char digits[DECIMAL_SIZE];
  std::string_view undo;
  std::optional<MessageNumber> undo_text;
  if (appended && holds_control_byte(outcome.input_name)) {
    undo = decimal_text(static_cast<std::uint64_t>(outcome.before.data_length), digits);
    undo_text = MSG_UNDO_LENGTH;
  } else if (appended) {
    undo = undo_command(outcome, command);
    undo_text = MSG_UNDO_APPEND;
  }
  if (letters_of_lost_backslashes(outcome.end_marker_typed)) {
    say(MSG_WARN_BACKSLASH, input, outcome.end_marker_typed, undo_text, undo);
  }
  // The first unit ends only in the appended bytes: the data, not empty, did not hold the marker.
  if (appended && scan.unit_count > 0 && outcome.before.data_length > 0 &&
      scan.first_unit_end > outcome.before.data_length) {
    say(MSG_WARN_MISTYPED, input, outcome.end_marker_typed, undo_text, undo);
  }
  if (scan.unit_count > 0 && outcome.field_given && !scan.field_found) {
    say(MSG_WARN_FIELD_NOWHERE, input, outcome.field_typed);
  }
  if (scan.unit_count > 0 && outcome.second_field_given && !scan.second_field_found) {
    say(MSG_WARN_FIELD_NOWHERE, input, outcome.second_field_typed);
  }
  if (scan.unit_count == MAX_UNITS && scan.data_left_out) say(MSG_WARN_UNIT_LIMIT, input);
}

}  // namespace kalmur
