#pragma once
// Worker threads for the sort and the writer, part of the thin platform layer. A worker computes,
// or reads ranges of a file into memory that the caller gave it (read_at); the one background
// task also writes the merge storage or a full buffer of the output (write_at), which no other
// thread writes meanwhile and every stop gives up, and may run tasks of its own. A worker makes no
// other file operation and no allocation through the run's own functions, takes no stop signal
// (only the thread that runs the run does) and never ends the run: a failure goes back to the
// caller. In the fault binary and the tests every task runs on the calling thread, one after
// another, as a task whose thread cannot be started does, so that each seam operation keeps its
// place in the run's sequence; a test may let chosen tasks start threads of their own
// (start_worker_threads, start_background_thread).

namespace kalmur::platform {

// The most tasks that run_tasks takes at once.
inline constexpr unsigned MOST_TASKS = 8;

// The number of processors that this process may run on, at least 1.
unsigned processor_count();

// Runs task(context, i) for every i from 0 to count - 1 (count at most MOST_TASKS), each on a
// thread of its own beside the calling thread, which runs task 0 itself; returns when all are
// done. Every stop signal is blocked in the workers; the crash signals stay open, so that a crash
// in one is the run's own crash. A task whose thread cannot be started runs on the calling thread,
// as every task does where the fault seam is compiled in and no test let it start one.
void run_tasks(void (*task)(void* context, unsigned index), void* context, unsigned count);

// Starts task(context) on a thread of its own, which goes on beside the calling thread until
// finish_background_task; one such task at a time (one still running is waited for first). Every
// stop signal is blocked in it, as in the workers. Where its thread cannot be started, and in the
// fault binary unless a test lets it, the task runs on the calling thread before this returns.
// Returns whether it runs beside.
bool start_background_task(void (*task)(void* context), void* context);

// Waits until the task that start_background_task started beside has ended; returns at once where
// none runs.
void finish_background_task();

#ifdef KALMUR_FAULT_SEAM
// Test seam: processor_count gives back count (0: the system's own count), so that a machine with
// few processors splits its work into as many parts as one with many.
void set_processor_count(unsigned count);

// Test seam: the tasks whose index has its bit set in mask start threads of their own; every other
// one is refused its thread and runs on the calling thread (mask 0, the default: every task).
void start_worker_threads(unsigned mask);

// Test seam: the background task starts its thread (true) or runs on the calling thread (false,
// the default).
void start_background_thread(bool allowed);
#endif

}  // namespace kalmur::platform
