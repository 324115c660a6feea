// The tests' one process runner: start a process, pause and signal it, wait for it.

#include "cli/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "cli/cli_support.h"
#include "support/temp_dir.h"

namespace kalmur::testing {
namespace {

inline constexpr int RESET_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                        SIGPIPE, SIGXFSZ, SIGCHLD, SIGALRM};

ChildEnd end_from(int wait_status) {
  ChildEnd end;
  if (WIFEXITED(wait_status)) {
    end.exited = true;
    end.exit_status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    end.signaled = true;
    end.signal_number = WTERMSIG(wait_status);
    end.core_dumped = WCOREDUMP(wait_status);
  }
  return end;
}

// The ends of one standard descriptor of the child, as the test opens them before the fork.
struct StreamEnds {
  int child_end = -1;     // what the child gets as the descriptor; -1: it has the descriptor closed
  int test_end = -1;      // the read end of a pipe, or a terminal's master, that the test reads
  bool terminal = false;  // child_end is a terminal, to become the child's controlling one
};

// fd moved above the standard descriptors, so that placing one of them cannot overwrite it.
int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return high;
}

// Opens what standard descriptor number of the child is to be, closed on exec; false when that
// fails or stream is not for that descriptor.
bool open_stream(Stream stream, int number, const ChildOptions& options, StreamEnds& ends) {
  const std::filesystem::path& file =
      number == STDOUT_FILENO ? options.stdout_file : options.stderr_file;
  switch (stream) {
    case Stream::CLOSED: return true;
    case Stream::DEV_NULL:
      ends.child_end =
          open("/dev/null", (number == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      break;
    case Stream::DEV_FULL: ends.child_end = open("/dev/full", O_WRONLY | O_CLOEXEC); break;
    case Stream::TO_FILE:
      if (number == STDIN_FILENO) return false;
      ends.child_end = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      break;
    case Stream::APPEND_TO_FILE:
      if (number == STDIN_FILENO) return false;
      ends.child_end = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      break;
    case Stream::DESCRIPTOR:
      if (number != STDOUT_FILENO || options.stdout_descriptor < 0) return false;
      ends.child_end = fcntl(options.stdout_descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      break;
    case Stream::TERMINAL: {
      if (number == STDIN_FILENO) return false;
      ends.test_end = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      char slave_name[128];
      if (ends.test_end < 0 || grantpt(ends.test_end) != 0 || unlockpt(ends.test_end) != 0 ||
          ptsname_r(ends.test_end, slave_name, sizeof slave_name) != 0) {
        return false;
      }
      ends.child_end = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios mode;
      if (ends.child_end < 0 || tcgetattr(ends.child_end, &mode) != 0) return false;
      cfmakeraw(&mode);
      if (tcsetattr(ends.child_end, TCSANOW, &mode) != 0) return false;
      fcntl(ends.test_end, F_SETFL, fcntl(ends.test_end, F_GETFL) | O_NONBLOCK);
      ends.terminal = true;
      break;
    }
    case Stream::PIPE:
    case Stream::BROKEN_PIPE: {
      int pipe_fds[2];
      if (number == STDIN_FILENO || pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
      ends.child_end = pipe_fds[1];
      if (stream == Stream::PIPE) {
        ends.test_end = pipe_fds[0];
        fcntl(ends.test_end, F_SETFL, fcntl(ends.test_end, F_GETFL) | O_NONBLOCK);
      } else {
        close(pipe_fds[0]);
      }
      break;
    }
  }
  ends.child_end = above_standard(ends.child_end);
  return ends.child_end >= 0;
}

// In the forked child: limits, signals and standard descriptors as options say, then run. Between
// fork and exec only async-signal-safe calls: the parent may run threads.
[[noreturn]] void place_and_run(const ChildOptions& options, const StreamEnds (&streams)[3],
                                const char* cwd, const std::function<int()>& run) {
  // A process group of its own, so that a child that hangs goes with everything it started; with
  // a terminal, a session of its own, which that group leads.
  bool terminal = false;
  for (const StreamEnds& ends : streams) terminal = terminal || ends.terminal;
  if (terminal) {
    setsid();
  } else {
    setpgid(0, 0);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int number : RESET_SIGNALS) signal(number, SIG_DFL);
  for (const int number : options.ignored_signals) signal(number, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int number : options.blocked_signals) sigaddset(&blocked, number);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  const struct rlimit no_core { 0, 0 };
  setrlimit(RLIMIT_CORE, &no_core);
  if (options.file_size_limit) {
    const struct rlimit size { *options.file_size_limit, *options.file_size_limit };
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(126);
  }
  if (options.address_space_limit) {
    const struct rlimit space { *options.address_space_limit, *options.address_space_limit };
    if (setrlimit(RLIMIT_AS, &space) != 0) _exit(126);
  }
  if (options.descriptor_limit) {
    const struct rlimit count { *options.descriptor_limit, *options.descriptor_limit };
    if (setrlimit(RLIMIT_NOFILE, &count) != 0) _exit(126);
  }
  if (options.umask_value) umask(*options.umask_value);
  if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
  // Every source lies above the standard descriptors and is closed on exec.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (streams[fd].child_end < 0) {
      close(fd);
    } else if (dup2(streams[fd].child_end, fd) < 0) {
      _exit(125);
    }
  }
  for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (streams[fd].terminal && ioctl(fd, TIOCSCTTY, 0) != 0) _exit(125);
  }
  _exit(run());
}

void read_available(int fd, std::string& into) {
  if (fd < 0) return;
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      into.append(chunk, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // end of file, or nothing more for now
    }
  }
}

}  // namespace

std::string ChildEnd::describe() const {
  if (exited) return "exit " + std::to_string(exit_status);
  if (signaled) {
    return "signal " + std::to_string(signal_number) + (core_dumped ? " (core dumped)" : "");
  }
  return "still running or not started";
}

std::string ChildRun::describe() const {
  return (timed_out ? "TIMED OUT (killed); " : "") + end.describe() + "; stdout \"" +
         printable(output) + "\"; stderr \"" + printable(errors) + "\"";
}

bool can_run_as_another_user() { return geteuid() == 0 && std::filesystem::exists(SETPRIV); }

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const ChildOptions& options) {
  std::vector<std::string> strings;
  if (options.user) {
    strings = {SETPRIV, "--reuid=" + std::to_string(options.user->uid),
               "--regid=" + std::to_string(options.user->gid)};
    if (options.user->groups.empty()) {
      strings.push_back("--clear-groups");
    } else {
      std::string groups = "--groups=";
      for (const gid_t group : options.user->groups) {
        groups += (groups.back() == '=' ? "" : ",") + std::to_string(group);
      }
      strings.push_back(groups);
    }
  }
  strings.push_back(program);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : strings) argv.push_back(text.data());
  argv.push_back(nullptr);
  // The environment is made before the fork: between fork and exec nothing allocates.
  std::vector<std::string> settings;
  for (char** setting = environ; *setting != nullptr; ++setting) settings.emplace_back(*setting);
  for (const std::string& change : options.environment) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(settings, [&](const std::string& setting) {
      return setting.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (change.size() > name.size()) settings.push_back(change);
  }
  std::vector<char*> envp;
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  start(options, [&] {
    execve(argv[0], argv.data(), envp.data());
    return 127;
  });
}

Child Child::fork_copy(const std::function<int()>& body, const ChildOptions& options) {
  Child copy;
  copy.start(options, body);
  return copy;
}

void Child::start(const ChildOptions& options, const std::function<int()>& run) {
  if (options.out == Stream::TO_FILE) stdout_file_ = options.stdout_file;
  const std::string cwd = options.cwd.string();
  StreamEnds streams[3];
  const Stream kinds[3] = {options.in, options.out, options.err};
  bool opened = true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO && opened; ++fd) {
    opened = open_stream(kinds[fd], fd, options, streams[fd]);
  }
  pid_t pid = -1;
  if (!opened) {
    ADD_FAILURE() << "the child's standard descriptors cannot be made: " << std::strerror(errno);
  } else {
    // A machine busy with many tests at once may lack a process for a moment: try again.
    for (int tries = 0; (pid = fork()) < 0 && (errno == EAGAIN || errno == ENOMEM) && tries < 100;
         ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid < 0) ADD_FAILURE() << "the child cannot be started: " << std::strerror(errno);
  }
  if (pid == 0) place_and_run(options, streams, cwd.empty() ? nullptr : cwd.c_str(), run);
  for (const StreamEnds& ends : streams) {
    if (ends.child_end >= 0) close(ends.child_end);
  }
  if (pid < 0) {
    for (const StreamEnds& ends : streams) {
      if (ends.test_end >= 0) close(ends.test_end);
    }
    return;
  }
  // The child sets its group too; whichever comes first closes the race with a kill of the group.
  // A child with a terminal makes a session of its own, which it could not once it led a group.
  if (!streams[STDOUT_FILENO].terminal && !streams[STDERR_FILENO].terminal) setpgid(pid, pid);
  pid_ = pid;
  out_fd_ = streams[STDOUT_FILENO].test_end;
  err_fd_ = streams[STDERR_FILENO].test_end;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      stdout_file_(std::move(other.stdout_file_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      end_(std::move(other.end_)),
      stopped_(other.stopped_) {}

Child::~Child() {
  kill_and_reap();
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Child::kill_and_reap() {
  if (pid_ <= 0 || end_) return;
  // SIGKILL ends a stopped process too.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int wait_status = 0;
  while (waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
  }
  end_ = end_from(wait_status);
  drain();
}

void Child::drain() {
  read_available(out_fd_, out_);
  read_available(err_fd_, err_);
}

bool Child::reap(int options) {
  if (end_) return true;
  int wait_status = 0;
  const pid_t got = waitpid(pid_, &wait_status, options | WNOHANG);
  if (got != pid_) return false;
  if (WIFSTOPPED(wait_status)) {
    stopped_ = true;
    return false;
  }
  end_ = end_from(wait_status);
  drain();
  return true;
}

bool Child::send(int signal_number) {
  if (pid_ <= 0 || end_) return false;
  if (signal_number == SIGCONT) stopped_ = false;
  return kill(pid_, signal_number) == 0;
}

bool Child::wait_stopped(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    drain();
    stopped_ = false;
    if (reap(WUNTRACED)) return false;
    if (stopped_) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

std::optional<ChildEnd> Child::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    drain();
    if (reap(0)) return end_;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

ChildRun Child::finish(std::chrono::milliseconds timeout) {
  ChildRun run;
  if (started() && !wait(timeout)) {
    run.timed_out = true;
    kill_and_reap();
  } else if (end_) {
    run.end = *end_;
  }
  run.output = output();
  run.errors = errors();
  return run;
}

bool Child::waits_in_lock() const {
  if (pid_ <= 0 || end_) return false;
  std::ifstream syscall_file("/proc/" + std::to_string(pid_) + "/syscall");
  long number = -1;
  if (!(syscall_file >> number)) return false;  // "running", or no such file
  // In its first second of waiting a run tries the lock again and again, sleeping in between.
  return number == SYS_flock || number == SYS_fcntl || number == SYS_clock_nanosleep ||
         number == SYS_nanosleep;
}

std::string Child::output() {
  if (!stdout_file_.empty()) return read_file(stdout_file_);
  drain();
  return out_;
}

std::string Child::errors() {
  drain();
  return err_;
}

void Child::close_output() {
  drain();
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   const ChildOptions& options, std::chrono::milliseconds timeout) {
  Child child(program, args, options);
  return child.finish(timeout);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args) {
  const ChildRun run = run_child(program, args);
  return RunResult{run.end.exited ? run.end.exit_status : -1, run.output, run.errors};
}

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
