#pragma once
// The options of the command line, which stand before the input name.

namespace kalmur {

// What the options before the input name ask for.
struct RunOptions {
  bool help = false;
  bool version = false;
  bool beyond_limits = false;     // --no-limits
  const char* unknown = nullptr;  // an argument in the options' place that is no option
  int input_index = 1;            // where the input name stands in the argument vector
};

// Reads the options that stand before the input name: every argument from the first on that begins
// with "--", up to "--" itself, which ends them. "--help" and "--version" (and a single "-h", on
// Windows "/?" as well) are options as the one argument of the call; before other arguments they
// are the input's name, as they have always been.
RunOptions parse_options(int argc, char** argv);

}  // namespace kalmur
