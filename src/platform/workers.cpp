#include "platform/workers.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <initializer_list>

namespace kalmur::platform {
namespace {

struct Task {
  void (*run)(void*, unsigned) = nullptr;
  void* context = nullptr;
  unsigned index = 0;
};

#ifdef _WIN32
DWORD WINAPI run_task(LPVOID argument) {
  const Task* task = static_cast<const Task*>(argument);
  task->run(task->context, task->index);
  return 0;
}
#else
void* run_task(void* argument) {
  const Task* task = static_cast<const Task*>(argument);
  task->run(task->context, task->index);
  return nullptr;
}
#endif

#ifdef KALMUR_FAULT_SEAM
unsigned processor_count_given = 0;
unsigned thread_mask = 0;
bool background_allowed = false;

// Whether task index may try to start a thread of its own: only where a test let it.
bool may_start_thread(unsigned index) { return (thread_mask >> index & 1U) != 0; }
bool may_start_background() { return background_allowed; }
#else
bool may_start_thread(unsigned) { return true; }
bool may_start_background() { return true; }
#endif

#ifndef _WIN32
// The mask that a worker inherits when it starts: every signal but the crash signals blocked, so
// that a crash in one is the run's own crash and a stop signal goes to the run's own thread.
sigset_t worker_mask() {
  sigset_t blocked;
  sigfillset(&blocked);
  for (const int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&blocked, crash);
  return blocked;
}
#endif

// The one background task and its thread, while it runs beside the calling thread. On Windows each
// task has a thread of its own; elsewhere one thread, started with the first task, waits for each
// task in turn, so that a handoff costs a wakeup and not a thread's start (the write behind the
// writer hands over a task for every full buffer).
struct Background {
  void (*run)(void*) = nullptr;
  void* context = nullptr;
  bool running = false;  // handed to the thread, not yet waited for
#ifdef _WIN32
  HANDLE thread = nullptr;
#else
  bool thread_started = false;
  bool given = false;  // a task waits for the thread or runs on it
  pthread_t thread{};
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t task_given = PTHREAD_COND_INITIALIZER;
  pthread_cond_t task_ended = PTHREAD_COND_INITIALIZER;
#endif
};
Background background;

#ifdef _WIN32
DWORD WINAPI run_background(LPVOID) {
  background.run(background.context);
  return 0;
}
#else
// The background thread: runs every task that it is given, one after another, until the process
// ends.
void* run_background(void*) {
  pthread_mutex_lock(&background.lock);
  for (;;) {
    while (!background.given) pthread_cond_wait(&background.task_given, &background.lock);
    pthread_mutex_unlock(&background.lock);
    background.run(background.context);
    pthread_mutex_lock(&background.lock);
    background.given = false;
    pthread_cond_signal(&background.task_ended);
  }
}

// In a child that a fork made (the tests' death tests fork), the background thread does not exist:
// the next task starts one of its own, with the slot's lock and conditions made anew (the thread
// may have held the lock at the fork).
void forget_background_thread() {
  background.thread_started = false;
  background.given = false;
  background.running = false;
  pthread_mutex_init(&background.lock, nullptr);
  pthread_cond_init(&background.task_given, nullptr);
  pthread_cond_init(&background.task_ended, nullptr);
}

// Starts the background thread, with every stop signal blocked, unless it runs already; false
// where it cannot be started.
bool background_thread_ready() {
  if (background.thread_started) return true;
  static const bool fork_handled = pthread_atfork(nullptr, nullptr, forget_background_thread) == 0;
  if (!fork_handled) return false;
  const sigset_t blocked = worker_mask();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  background.thread_started =
      pthread_create(&background.thread, nullptr, run_background, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (background.thread_started) pthread_detach(background.thread);
  return background.thread_started;
}
#endif

}  // namespace

unsigned processor_count() {
#ifdef KALMUR_FAULT_SEAM
  if (processor_count_given > 0) return processor_count_given;
#endif
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
#else
#ifdef __linux__
  // The processors that this process may run on, which a caller may have narrowed (taskset).
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
#endif
}

void run_tasks(void (*task)(void* context, unsigned index), void* context, unsigned count) {
  if (count > MOST_TASKS) count = MOST_TASKS;
  Task tasks[MOST_TASKS];
  bool started[MOST_TASKS] = {};
#ifdef _WIN32
  HANDLE threads[MOST_TASKS] = {};
  for (unsigned i = 1; i < count; ++i) {
    tasks[i] = Task{task, context, i};
    threads[i] =
        may_start_thread(i) ? CreateThread(nullptr, 0, run_task, &tasks[i], 0, nullptr) : nullptr;
    started[i] = threads[i] != nullptr;
  }
#else
  const sigset_t blocked = worker_mask();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  pthread_t threads[MOST_TASKS];
  for (unsigned i = 1; i < count; ++i) {
    tasks[i] = Task{task, context, i};
    started[i] =
        may_start_thread(i) && pthread_create(&threads[i], nullptr, run_task, &tasks[i]) == 0;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
  if (count > 0) task(context, 0);
  for (unsigned i = 1; i < count; ++i) {
    if (!started[i]) {
      task(context, i);
      continue;
    }
#ifdef _WIN32
    WaitForSingleObject(threads[i], INFINITE);
    CloseHandle(threads[i]);
#else
    pthread_join(threads[i], nullptr);
#endif
  }
}

bool start_background_task(void (*task)(void* context), void* context) {
  finish_background_task();
  background.run = task;
  background.context = context;
  background.running = false;
  if (may_start_background()) {
#ifdef _WIN32
    background.thread = CreateThread(nullptr, 0, run_background, nullptr, 0, nullptr);
    background.running = background.thread != nullptr;
#else
    if (background_thread_ready()) {
      pthread_mutex_lock(&background.lock);
      background.given = true;
      pthread_cond_signal(&background.task_given);
      pthread_mutex_unlock(&background.lock);
      background.running = true;
    }
#endif
  }
  if (!background.running) task(context);
  return background.running;
}

void finish_background_task() {
  if (!background.running) return;
#ifdef _WIN32
  WaitForSingleObject(background.thread, INFINITE);
  CloseHandle(background.thread);
#else
  pthread_mutex_lock(&background.lock);
  while (background.given) pthread_cond_wait(&background.task_ended, &background.lock);
  pthread_mutex_unlock(&background.lock);
#endif
  background.running = false;
}

#ifdef KALMUR_FAULT_SEAM
void set_processor_count(unsigned count) { processor_count_given = count; }

void start_worker_threads(unsigned mask) { thread_mask = mask; }

void start_background_thread(bool allowed) { background_allowed = allowed; }
#endif

}  // namespace kalmur::platform
