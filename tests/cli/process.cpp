// Helpers for tests that run the real binary as a process of their own: start it, pause and signal
// it, wait for it.

#include "cli/process.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>
#include <utility>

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

// Between fork and exec only async-signal-safe calls: the parent may run threads.
[[noreturn]] void exec_child(const char* program, char* const* argv, const char* cwd, int stdout_fd,
                             int stderr_fd, const ChildOptions& options) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int number : RESET_SIGNALS) signal(number, SIG_DFL);
  for (const int number : options.ignored_signals) signal(number, SIG_IGN);
  const struct rlimit no_core { 0, 0 };
  setrlimit(RLIMIT_CORE, &no_core);
  if (options.file_size_limit) {
    const struct rlimit size { *options.file_size_limit, *options.file_size_limit };
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(126);
  }
  if (options.umask_value) umask(*options.umask_value);
  if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0) _exit(126);
  if (dup2(stdout_fd, STDOUT_FILENO) < 0 || dup2(stderr_fd, STDERR_FILENO) < 0) _exit(126);
  execv(program, argv);
  _exit(127);
}

void read_available(int fd, std::string& into) {
  if (fd < 0) return;
  char chunk[4096];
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

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const ChildOptions& options)
    : stdout_file_(options.stdout_file) {
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : strings) argv.push_back(text.data());
  argv.push_back(nullptr);
  const std::string cwd = options.cwd.string();

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int stdout_fd = -1;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return;
  if (stdout_file_.empty()) {
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
      close(err_pipe[0]);
      close(err_pipe[1]);
      return;
    }
    stdout_fd = out_pipe[1];
  } else {
    stdout_fd = open(stdout_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  const pid_t pid = stdout_fd < 0 ? -1 : fork();
  if (pid == 0) {
    exec_child(strings[0].c_str(), argv.data(), cwd.empty() ? nullptr : cwd.c_str(), stdout_fd,
               err_pipe[1], options);
  }
  if (stdout_fd >= 0) close(stdout_fd);
  close(err_pipe[1]);
  if (pid < 0) {
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    close(err_pipe[0]);
    return;
  }
  pid_ = pid;
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  for (const int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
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

bool Child::waits_in_lock() const {
  if (pid_ <= 0 || end_) return false;
  std::ifstream syscall_file("/proc/" + std::to_string(pid_) + "/syscall");
  long number = -1;
  if (!(syscall_file >> number)) return false;  // "running", or no such file
  return number == SYS_flock || number == SYS_fcntl;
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

ChildEnd run_child(const std::string& program, const std::vector<std::string>& args,
                   const ChildOptions& options, std::string* output) {
  Child child(program, args, options);
  const std::optional<ChildEnd> end = child.wait();
  if (output != nullptr) *output = child.output();
  return end.value_or(ChildEnd{});
}

}  // namespace kalmur::testing
