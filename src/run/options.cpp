#include "run/options.h"

#include <cstring>

#include "platform/file_io.h"

namespace kalmur {

RunOptions parse_options(int argc, char** argv) {
  RunOptions options;
  if (argc == 2) {
    const char* only = argv[1];
    options.help = std::strcmp(only, "--help") == 0 || std::strcmp(only, "-h") == 0 ||
                   (platform::NAMES_IGNORE_CASE && std::strcmp(only, "/?") == 0);
    options.version = std::strcmp(only, "--version") == 0;
    if (options.help || options.version) return options;
  }
  int at = 1;
  for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
    const char* option = argv[at];
    if (std::strcmp(option, "--") == 0) {
      ++at;
      break;
    }
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "--version") == 0) break;
    if (std::strcmp(option, "--no-limits") != 0) {
      options.unknown = option;
      break;
    }
    options.beyond_limits = true;
  }
  options.input_index = at;
  return options;
}

}  // namespace kalmur
