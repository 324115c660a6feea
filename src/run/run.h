#pragma once
// The run sequence: one whole run of kalmur over its command line.

namespace kalmur {

// Runs kalmur with the argument vector (the program's options anywhere before the first `--`, and
// the input, the end marker and up to two field markers, as parse_options in run/options.h reads
// them; markers are decoded in place; on Windows every argument UTF-8) and returns the exit status:
// 0 when all data went into the output, 1 when a complete run left data out, 2 when the run
// stopped. "--help", "-h" or "--version" prints help or only the banner and returns 0. Failures
// deep inside a phase end the process with status 2 themselves; a stop signal removes the
// unfinished output and ends the process by that signal.
int run_kalmur(int argc, char** argv);

}  // namespace kalmur
