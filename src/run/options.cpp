/*
 * Splits the command line in one pass into option settings and positional arguments. Up to the
 * first "--", each argument is offered to take_option; one that it declines is judged by the
 * position it would take. An unknown option is recorded rather than refused here, so the caller
 * decides how to answer it. Arguments and their separator flags are pushed together, so both
 * vectors share their indexes.
 */
#include "run/options.h"

#include <cstring>

#include "platform/ascii.h"
#include "platform/console.h"

namespace kalmur {
namespace {

// Takes argument as one of the program's options into options; false for any other argument.
bool take_option(const char* argument, RunOptions& options) {
  if (std::strcmp(argument, "--no-limits") == 0) {
    options.beyond_limits = true;
  } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
             (platform::SLASH_SWITCHES && std::strcmp(argument, "/?") == 0)) {
    options.help = true;
  } else if (std::strcmp(argument, "--version") == 0) {
    options.version = true;
  } else if (std::strcmp(argument, "--din") == 0) {
    // A later --din replaces an earlier one: "--din=437 --din" ends as GUESS.
    options.din = DinRequest::GUESS;
  } else if (std::strcmp(argument, "--din=437") == 0) {
    options.din = DinRequest::CP437;
  } else if (std::strcmp(argument, "--din=1252") == 0) {
    options.din = DinRequest::CP1252;
  } else if (std::strncmp(argument, "--din=", 6) == 0 &&
             platform::equal_ignoring_ascii_case(argument + 6, "utf-8")) {
    options.din = DinRequest::UTF8;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool looks_like_option(std::string_view argument) {
  // The size test comes first, so that argument[2] exists: "--x" passes, "--" and "--5" do not.
  if (argument.size() < 3 || argument[0] != '-' || argument[1] != '-') return false;
  const auto third = static_cast<unsigned char>(argument[2]);
  return (third >= 'a' && third <= 'z') || (third >= 'A' && third <= 'Z');
}

RunOptions parse_options(int argc, char** argv) {
  RunOptions options;
  options.arguments.push_back(argv[0]);
  options.after_separator.push_back(false);
  bool options_open = true;
  for (int at = 1; at < argc; ++at) {
    char* const argument = argv[at];
    if (options_open) {
      if (std::strcmp(argument, "--") == 0) {
        options_open = false;
        continue;
      }
      if (take_option(argument, options)) continue;
      // --din with a value it does not know is no marker either: a usage stop wherever it stands.
      if (std::strncmp(argument, "--din=", 6) == 0) {
        if (options.unknown == nullptr) options.unknown = argument;
        continue;
      }
      // The index this argument would get, argv[0] holding 0: in "--help in.txt --foo", "--foo"
      // finds 2 and counts as unknown.
      const std::size_t position = options.arguments.size();
      const bool before_input = position == 1 && std::strncmp(argument, "--", 2) == 0;
      const bool in_end_marker_place = position == 2 && looks_like_option(argument);
      if ((before_input || in_end_marker_place) && options.unknown == nullptr) {
        // The argument is still stored below, so those after it keep their positions.
        options.unknown = argument;
      }
    }
    options.arguments.push_back(argument);
    options.after_separator.push_back(!options_open);
  }
  return options;
}

}  // namespace kalmur
