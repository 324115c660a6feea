#pragma once
// Runs a built program as a child process and collects what it printed.

#include <string>
#include <vector>

namespace kalmur::testing {

struct RunResult {
  int status = -1;     // exit status, or -1 when the child did not exit normally
  std::string output;  // all bytes written to standard output
  std::string errors;  // all bytes written to standard error
};

// Runs program with args (argv[1] on) in the current directory, standard input empty.
RunResult run_program(const std::string& program, const std::vector<std::string>& args);

// The lines of output, split at LF.
std::vector<std::string> split_lines(const std::string& output);

}  // namespace kalmur::testing
