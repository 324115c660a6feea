#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace kalmur::platform {
namespace {

// Every signal that ends the process by default and can be caught, beside the crash signals: from
// the terminal, from other processes, from timers and from a CPU time limit running out.
inline constexpr int STOP_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGUSR1,
                                       SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

// The signals of a crash of the run's own, which no blocking can put off: they are never blocked.
// Their handler runs on a stack of its own, so that a run whose stack overflowed still removes its
// unfinished output. One that another process sends during a step that blocks the stop signals
// waits for its end, as the stop signals do.
inline constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
alignas(16) char crash_stack[64 * 1024];

// Whether the stop signals are blocked now, and a crash signal from another process that came then.
volatile std::sig_atomic_t steps_blocked = 0;
volatile std::sig_atomic_t deferred_crash = 0;

void (*stop_action)() = nullptr;

// The signals that the caller had blocked when the run began.
sigset_t inherited_mask;

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : STOP_SIGNALS) sigaddset(&set, number);
#ifdef SIGRTMIN
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&set, number);
#endif
  return set;
}

// Runs the run's cleanup, then ends the process by the signal itself, so that the parent sees how
// it ended.
void on_stop_signal(int number) {
  if (stop_action != nullptr) stop_action();
  signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(number);
  _exit(128 + number);
}

// A crash of the run's own ends it at once, after its cleanup; the same signal sent by another
// process (a kill) during a step that blocks the stop signals waits for the step's end.
void on_crash_signal(int number, siginfo_t* info, void*) {
  const bool sent = info != nullptr && info->si_code <= 0;
  if (sent && steps_blocked != 0) {
    deferred_crash = number;
    return;
  }
  on_stop_signal(number);
}

}  // namespace

void catch_stop_signals(void (*on_stop)()) {
  stop_action = on_stop;
  sigprocmask(SIG_BLOCK, nullptr, &inherited_mask);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  action.sa_mask = stop_signal_set();
  stack_t crash_stack_place;
  std::memset(&crash_stack_place, 0, sizeof crash_stack_place);
  crash_stack_place.ss_sp = crash_stack;
  crash_stack_place.ss_size = sizeof crash_stack;
  if (sigaltstack(&crash_stack_place, nullptr) == 0) action.sa_flags = SA_ONSTACK;
  for (int number = 1; number < NSIG; ++number) {
    if (sigismember(&action.sa_mask, number) != 1) continue;
    struct sigaction previous;
    // A signal that the caller ignores (nohup, `trap '' PIPE`) stays ignored.
    if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
  }
  struct sigaction crash_action = action;
  crash_action.sa_handler = nullptr;
  crash_action.sa_sigaction = on_crash_signal;
  crash_action.sa_flags = action.sa_flags | SA_SIGINFO;
  for (const int number : CRASH_SIGNALS) {
    struct sigaction previous;
    if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(number, &crash_action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

void block_stop_signals() {
  const sigset_t set = stop_signal_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  steps_blocked = 1;
}

void unblock_stop_signals() {
  // Back to the mask the run began with: a signal that the caller blocked stays blocked.
  const sigset_t set = stop_signal_set();
  sigset_t unblocked;
  sigemptyset(&unblocked);
  for (int number = 1; number < NSIG; ++number) {
    if (sigismember(&set, number) == 1 && sigismember(&inherited_mask, number) != 1) {
      sigaddset(&unblocked, number);
    }
  }
  steps_blocked = 0;
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  // A crash signal that another process sent during the step takes effect now.
  const int crash = deferred_crash;
  if (crash != 0) raise(crash);
}

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

}  // namespace kalmur::platform
