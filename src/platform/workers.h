#pragma once
// Worker threads for the sort and the writer, part of the thin platform layer. A worker computes,
// or reads ranges of a file into memory that the caller gave it (read_at); it makes no other file
// operation and no allocation through the run's own functions, takes no stop signal (only the
// thread that runs the run does) and never ends the run: a failure goes back to the caller. In
// the fault binary and the tests every task runs on the calling thread, one after another, so
// that each seam operation keeps its place in the run's sequence.

namespace kalmur::platform {

// The most tasks that run_tasks takes at once.
inline constexpr unsigned MOST_TASKS = 8;

// The number of processors that this process may run on, at least 1.
unsigned processor_count();

// Runs task(context, i) for every i from 0 to count - 1 (count at most MOST_TASKS), each on a
// thread of its own beside the calling thread, which runs task 0 itself; returns when all are
// done. Every stop signal is blocked in the workers; the crash signals stay open, so that a crash
// in one is the run's own crash. A task whose thread cannot be started runs on the calling thread,
// as every task does where the fault seam is compiled in.
void run_tasks(void (*task)(void* context, unsigned index), void* context, unsigned count);

}  // namespace kalmur::platform
