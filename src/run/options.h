#pragma once
// The command line: the program's options and its arguments (the input name and the markers).

#include <string_view>
#include <vector>

namespace kalmur {

// German order of the keys (--din): not asked for, in an encoding to be guessed, or in one named.
enum class DinRequest { NONE, GUESS, CP437, CP1252, UTF8 };

// What the command line asks for.
struct RunOptions {
  bool help = false;
  bool version = false;
  bool beyond_limits = false;  // --no-limits
  DinRequest din = DinRequest::NONE;
  // An argument that looks like an option of the program but is none.
  const char* unknown = nullptr;
  // The arguments that are no options, in order, behind the program's name: arguments[1] the input
  // name, arguments[2] the end marker, arguments[3] and [4] the field markers.
  std::vector<char*> arguments;
  // For each entry of arguments: whether a "--" came before it, which makes it no option whatever
  // it looks like.
  std::vector<bool> after_separator;
};

// True for an argument of "--" followed by a letter: what an option of the program looks like.
bool looks_like_option(std::string_view argument);

// Reads the command line. The program's options (--no-limits, --din with or without a value,
// --help, -h, --version, on Windows /? as well) are options wherever they stand up to the first
// "--", which ends them and is no argument itself; everything behind that "--" is an argument.
// Before the input name any other argument that begins with "--" is an unknown option, and so is,
// in the end marker's place, one that looks like an option (a "--" and a letter) where no "--" came
// before it: appended to the input it could not be taken back. So is --din with a value that names
// no encoding it knows.
RunOptions parse_options(int argc, char** argv);

}  // namespace kalmur
