/*
 * Forks a child, executes the program in it and gathers its standard output from a pipe and its
 * standard error from a temporary file, then reads the exit status; a second function cuts such
 * text into lines.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalmur::testing {

RunResult run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);

  int pipe_fds[2];
  RunResult result;
  if (pipe(pipe_fds) != 0) return result;
  // Standard error goes to a file outside the test's directory, so that it never blocks the child.
  char error_path[] = "/tmp/kalmur-stderr-XXXXXX";
  const int error_fd = mkstemp(error_path);
  if (error_fd < 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(error_fd, STDERR_FILENO);
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers inherited
    // from the test process.
    _exit(127);
  }
  // While the parent held this end open, the read loop would never see end of file.
  close(pipe_fds[1]);
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) {
    result.output.append(chunk, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int wait_status = 0;
  // Waiting before the pipe is drained could hang, with the child blocked on a full pipe.
  waitpid(pid, &wait_status, 0);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  // The child's writes moved the offset shared through dup2, so reading starts over at 0.
  lseek(error_fd, 0, SEEK_SET);
  while ((got = read(error_fd, chunk, sizeof chunk)) > 0) {
    result.errors.append(chunk, static_cast<std::size_t>(got));
  }
  close(error_fd);
  unlink(error_path);
  return result;
}

// "a\n\nb\n" gives "a", "" and "b": a final LF adds no empty line.
std::vector<std::string> split_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < output.size()) {
    const auto end = output.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(output.substr(start));
      break;
    }
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace kalmur::testing
