#pragma once
// Worker threads for the sort, part of the thin platform layer. A worker only computes: it makes
// no file operation, no seam operation and no allocation through the run's own functions, takes
// no stop signal (only the thread that runs the run does) and never ends the run.

namespace kalmur::platform {

// The most tasks that run_tasks takes at once.
inline constexpr unsigned MOST_TASKS = 8;

// The number of processors that this process may run on, at least 1.
unsigned processor_count();

// Runs task(context, i) for every i from 0 to count - 1 (count at most MOST_TASKS), each on a
// thread of its own beside the calling thread, which runs task 0 itself; returns when all are
// done. Every stop signal is blocked in the workers; the crash signals stay open, so that a crash
// in one is the run's own crash. A task whose thread cannot be started runs on the calling thread.
void run_tasks(void (*task)(void* context, unsigned index), void* context, unsigned count);

}  // namespace kalmur::platform
