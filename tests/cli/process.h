#pragma once
// The one way the tests run a process: start it with its own arguments, working directory,
// environment, user, standard descriptors (a pipe, a file, a terminal) and limits, pause and signal
// it, wait for it with a time limit. A Child is the one owner of its process: when it goes, a
// process that is still there is killed and reaped, so a failing test leaves nothing running.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kalmur::testing {

// What a standard descriptor of the child is.
enum class Stream {
  PIPE,            // a pipe that the test reads (standard output and error only)
  DEV_NULL,        // /dev/null
  DEV_FULL,        // /dev/full: every write fails with ENOSPC
  BROKEN_PIPE,     // the write end of a pipe whose read end is closed before the child starts
  TO_FILE,         // ChildOptions::stdout_file or stderr_file, created or emptied
  APPEND_TO_FILE,  // the same file, not emptied, opened for appending (as `>>` opens it)
  TERMINAL,        // a pseudo-terminal in raw mode (no line end translation) that the test reads,
                   // the child's controlling terminal (standard output and error only)
  DESCRIPTOR,      // a copy of ChildOptions::stdout_descriptor, a descriptor of the test's
                   // (standard output only)
  CLOSED,          // not open at all
};

// Where setpriv lies; without it no child runs as another user.
inline const std::string SETPRIV = "/usr/bin/setpriv";

// Another user that root runs a child as, by setpriv.
struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups{};  // supplementary groups; empty: none
};

// The unprivileged user nobody and its group.
inline const User NOBODY_USER{65534, 65534};

// True when this process may run a child as another user: it is root, and setpriv is there.
bool can_run_as_another_user();

// How the child is started. It leads a process group of its own; every stop signal starts with
// its default action and unblocked, and core dumps are off (RLIMIT_CORE 0), unless a field below
// says otherwise.
struct ChildOptions {
  std::filesystem::path cwd{};   // working directory; empty: the test's current one
  Stream in = Stream::DEV_NULL;  // DEV_NULL or CLOSED
  Stream out = Stream::PIPE;
  Stream err = Stream::PIPE;
  std::filesystem::path stdout_file{};          // where standard output goes when out is TO_FILE
  std::filesystem::path stderr_file{};          // where standard error goes when err is TO_FILE
  int stdout_descriptor = -1;                   // what standard output is when out is DESCRIPTOR
  std::optional<rlim_t> file_size_limit{};      // RLIMIT_FSIZE, as `ulimit -f` sets it
  std::optional<rlim_t> descriptor_limit{};     // RLIMIT_NOFILE, as `ulimit -n` sets it
  std::optional<rlim_t> address_space_limit{};  // RLIMIT_AS in bytes, as `ulimit -v` sets it
  std::optional<mode_t> umask_value{};
  std::vector<int> ignored_signals{};  // set to SIG_IGN before the program starts, as nohup does
  std::vector<int> blocked_signals{};  // blocked in the mask that the program starts with
  std::optional<User>
      user{};  // the user setpriv runs the program as (root only); unset: the test's
  // Changes to the test's environment for the program, in order: "NAME=value" sets NAME, "NAME"
  // alone removes it.
  std::vector<std::string> environment{};
};

// How a child ended.
struct ChildEnd {
  bool exited = false;  // by exit: exit_status holds its status
  int exit_status = -1;
  bool signaled = false;  // by a signal: signal_number holds it
  int signal_number = 0;
  bool core_dumped = false;

  // "exit 2", "signal 15", for messages.
  std::string describe() const;
};

// A child that was waited for to its end: how it ended and what it printed.
struct ChildRun {
  ChildEnd end;            // neither exited nor signaled when it did not start or timed out
  bool timed_out = false;  // it outlived the time limit and was killed
  std::string
      output;  // standard output: the pipe's, the terminal's or the file's bytes; else empty
  std::string errors;  // standard error when it was a pipe or a terminal; else empty

  // How it ended and the start of what it printed, for messages.
  std::string describe() const;
};

inline constexpr std::chrono::milliseconds CHILD_TIMEOUT{30000};

class Child {
 public:
  // Starts program with args (argv[1] on); by setpriv where options name a user.
  Child(const std::string& program, const std::vector<std::string>& args,
        const ChildOptions& options = {});
  // Starts a forked copy of this test process that runs body instead of a program, for work that
  // needs a process of its own (a private mount namespace); body's result is its exit status.
  // The test must run no other thread then: body is not limited to async-signal-safe calls.
  // options.user and options.environment are for a program's start only.
  static Child fork_copy(const std::function<int()>& body, const ChildOptions& options = {});
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Sends signal_number to the child; false when it is gone or the send failed.
  bool send(int signal_number);

  // Waits until the child is stopped (waitpid with WUNTRACED). False when it ended instead (then
  // end() tells how) or the time ran out.
  bool wait_stopped(std::chrono::milliseconds timeout = CHILD_TIMEOUT);

  // Continues a stopped child (SIGCONT).
  bool resume() { return send(SIGCONT); }

  // Waits until the child has ended and reaps it; nullopt when the time ran out (the child is
  // left to the destructor, which kills it).
  std::optional<ChildEnd> wait(std::chrono::milliseconds timeout = CHILD_TIMEOUT);

  // Waits like wait(), kills and reaps a child that outlives the time limit, and collects what it
  // printed.
  ChildRun finish(std::chrono::milliseconds timeout = CHILD_TIMEOUT);

  // How the child ended, once it has been reaped.
  const std::optional<ChildEnd>& end() const { return end_; }

  // Standard output so far (from the pipe, or the file's content), and standard error so far.
  std::string output();
  std::string errors();

  // Takes what the standard output pipe holds, then closes the test's end of it: from then on
  // the pipe has no reader. output() keeps what was read before.
  void close_output();

  // True when the child sleeps in a system call that waits for a file lock (flock, or fcntl with
  // F_SETLKW), or sleeps between two tries of one (kalmur sleeps only then), as far as /proc
  // tells; false when it runs, has ended, or /proc cannot tell.
  bool waits_in_lock() const;

  // Kills the child (and its process group) if it is still there and reaps it.
  void kill_and_reap();

 private:
  Child() = default;
  // Forks; the child places its standard descriptors and limits as options say and ends with
  // run's result (run execs a program, or is a copy's body).
  void start(const ChildOptions& options, const std::function<int()>& run);
  void drain();
  bool reap(int options);  // true once the child has ended and been reaped

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::filesystem::path stdout_file_;
  std::string out_;
  std::string err_;
  std::optional<ChildEnd> end_;
  bool stopped_ = false;
};

// What a program that ran to its end printed, and how it ended.
struct RunResult {
  int status = -1;     // exit status, or -1 when the program did not exit normally
  std::string output;  // all bytes written to standard output
  std::string errors;  // all bytes written to standard error
};

// Runs program with args (argv[1] on) in the current directory, standard input empty, as
// run_child does with its defaults.
RunResult run_program(const std::string& program, const std::vector<std::string>& args);

// The lines of output, split at LF.
std::vector<std::string> split_lines(const std::string& output);

// Starts the program and waits for its end, as Child::finish does.
ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   const ChildOptions& options = {},
                   std::chrono::milliseconds timeout = CHILD_TIMEOUT);

}  // namespace kalmur::testing
