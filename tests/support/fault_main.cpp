// kalmur_fault: kalmur with its test seams reachable from the command line, for the fault walks and
// for tests that must catch a run at a chosen point. The first argument says what to do, the
// remaining arguments are kalmur's own:
//   count      run normally; report on standard error how many seam operations and allocations
//              the run did ("operations N allocations M")
//   blocks     run normally; report on standard error the most bytes that the run's memory blocks
//              held at once before its first change (the first append, truncation or write at an
//              offset) and from then on ("blocks before N after M")
//   trace      run normally; print the kind of every seam operation on standard error, one a
//              line ("open", "read", ...), before that report
//   K, K:short make seam operation K fail, or move part of its bytes and then fail; the report
//              ends with the failed operation's kind ("failed read")
//   alloc:K    make the K-th allocation through operator new fail, as a full memory would
//   pause:K    stop the process (SIGSTOP) just before seam operation K; a test continues it
//   overflow:K overflow the stack just before seam operation K, as a crash of the run's own would
// Any of them may be preceded by any of these, each ending with a comma:
//   buffered,  the sorted file writer copies through its buffer, as where the system has no copy
//              inside the kernel
//   named,     the merge storage and the unfinished output are named files, as where the system
//              has no unnamed files
//   progress:MS, the progress line on a terminal may show once the run has lasted MS
//              milliseconds instead of a second
//   named-storage, the merge storage alone is a named file, as on a file system without unnamed
//              files that holds the current directory but not the output's
//   no-splice-in, / no-splice-out,
//              the input's or the output's file system refuses splice, as some do
//   proc-link, an unnamed output is named through /proc, as an unprivileged run on an older
//              kernel must
//   merge:N,   the index sort of a run beyond the limits holds N records in memory at most, so that
//   merge:N:T:A, a small run merges sorted segments of N records (and of units within T bytes, kept
//              where they are shorter than A bytes on average)
//   stop-pause, the stop path stops the process (SIGSTOP) once, before it removes the run's files,
//              so that a test can send it a signal there
//   workers:N, the run takes the machine for one of N processors, so that it sorts and reads in
//              as many parts as there
//   threads:MASK, the parts of the work whose number has its bit set in MASK (hexadecimal) run on
//              threads of their own; every other part but part 0, which the calling thread runs
//              first, is refused its thread and runs on the calling thread after it, as where the
//              system starts no more threads. Without it every part is refused, so that seam
//              operations keep their places in the run's sequence
//   background, the background task runs on a thread of its own, as in the program, instead of on
//              the calling thread: the sort beyond the limits stores each segment while the scan
//              goes on, and the writer writes each full buffer of kept units while the merge goes
//              on
//   writeback:N, the writer asks the system to start writing the output to the disk after every N
//              bytes instead of every 8 MiB, so that a small run asks more than once

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/progress.h"
#include "io/stop.h"
#include "platform/copy.h"
#include "platform/file_io.h"
#include "platform/workers.h"
#include "run/run.h"
#include "sort/external_sort.h"

namespace {

unsigned long allocations = 0;
unsigned long failing_allocation = 0;
unsigned long pause_operation = 0;

// At the end: how many seam operations and allocations the run did, and the kind of the operation
// that a fault failed, so that a test can check that the run's message names it truly.
void report_operations() {
  std::fprintf(stderr, "operations %lu allocations %lu\n", kalmur::platform::operations_done(),
               allocations);
  kalmur::platform::Operation failed;
  if (kalmur::platform::failed_operation(failed)) {
    std::fprintf(stderr, "failed %s\n", kalmur::platform::operation_name(failed));
  }
}

// The most bytes in blocks before the run's first change; 0 until then.
std::size_t blocks_before_change = 0;
bool changed = false;

void note_first_change(unsigned long, kalmur::platform::Operation operation) {
  using kalmur::platform::Operation;
  if (changed || (operation != Operation::APPEND && operation != Operation::TRUNCATE &&
                  operation != Operation::WRITE)) {
    return;
  }
  changed = true;
  blocks_before_change = kalmur::platform::take_most_block_bytes();
}

void report_blocks() {
  std::fprintf(stderr, "blocks before %zu after %zu\n", blocks_before_change,
               kalmur::platform::take_most_block_bytes());
}

void trace_here(unsigned long, kalmur::platform::Operation operation) {
  std::fprintf(stderr, "%s\n", kalmur::platform::operation_name(operation));
}

unsigned long overflow_operation = 0;

void pause_here(unsigned long operation, kalmur::platform::Operation) {
  if (operation == pause_operation) raise(SIGSTOP);
}

// Runs first in the stop path, before the run's files are removed.
void pause_in_stop_path() {
  static volatile sig_atomic_t paused = 0;
  if (paused != 0) return;
  paused = 1;
  raise(SIGSTOP);
}

// A depth that no stack reaches, so that the recursion below has an end the compiler cannot rule
// out.
volatile unsigned long deepest = ~0ul;

// Calls itself until the stack runs out; each frame keeps a block the compiler cannot drop.
__attribute__((noinline)) unsigned long overflow_stack(unsigned long depth) {
  if (depth == deepest) return 0;
  volatile char frame[512];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  return overflow_stack(depth + 1) + static_cast<unsigned long>(frame[0]);
}

void overflow_here(unsigned long operation, kalmur::platform::Operation) {
  if (operation == overflow_operation) overflow_stack(0);
}

// An allocation that fails runs the new-handler, as operator new does when memory is exhausted;
// without one it ends the process as a failed allocation would.
void* allocate(std::size_t size) {
  ++allocations;
  if (failing_allocation != 0 && allocations == failing_allocation) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) std::abort();
    handler();
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) std::abort();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

int main(int argc, char** argv) {
  if (argc < 2) return 99;
  const char* mode = argv[1];
  for (;;) {
    if (std::strncmp(mode, "buffered,", 9) == 0) {
      kalmur::platform::allow_kernel_copy(false);
      mode += 9;
    } else if (std::strncmp(mode, "named,", 6) == 0) {
      kalmur::platform::allow_unnamed_files(false);
      mode += 6;
    } else if (std::strncmp(mode, "progress:", 9) == 0) {
      char* rest = nullptr;
      kalmur::set_progress_threshold(static_cast<unsigned>(std::strtoul(mode + 9, &rest, 10)));
      if (*rest != ',') return 99;
      mode = rest + 1;
    } else if (std::strncmp(mode, "named-storage,", 14) == 0) {
      kalmur::platform::allow_unnamed_private_files(false);
      mode += 14;
    } else if (std::strncmp(mode, "no-splice-in,", 13) == 0) {
      kalmur::platform::refuse_splice(true, false);
      mode += 13;
    } else if (std::strncmp(mode, "no-splice-out,", 14) == 0) {
      kalmur::platform::refuse_splice(false, true);
      mode += 14;
    } else if (std::strncmp(mode, "stop-pause,", 11) == 0) {
      kalmur::set_discard_hook(pause_in_stop_path);
      mode += 11;
    } else if (std::strncmp(mode, "proc-link,", 10) == 0) {
      kalmur::platform::link_unnamed_files_through_proc();
      mode += 10;
    } else if (std::strncmp(mode, "workers:", 8) == 0) {
      char* rest = nullptr;
      kalmur::platform::set_processor_count(
          static_cast<unsigned>(std::strtoul(mode + 8, &rest, 10)));
      if (*rest != ',') return 99;
      mode = rest + 1;
    } else if (std::strncmp(mode, "threads:", 8) == 0) {
      char* rest = nullptr;
      kalmur::platform::start_worker_threads(
          static_cast<unsigned>(std::strtoul(mode + 8, &rest, 16)));
      if (*rest != ',') return 99;
      mode = rest + 1;
    } else if (std::strncmp(mode, "background,", 11) == 0) {
      kalmur::platform::start_background_thread(true);
      mode += 11;
    } else if (std::strncmp(mode, "writeback:", 10) == 0) {
      char* rest = nullptr;
      kalmur::platform::set_writeback_piece(
          static_cast<std::int64_t>(std::strtoull(mode + 10, &rest, 10)));
      if (*rest != ',') return 99;
      mode = rest + 1;
    } else if (std::strncmp(mode, "merge:", 6) == 0) {
      char* rest = nullptr;
      const auto records = static_cast<std::uint32_t>(std::strtoul(mode + 6, &rest, 10));
      std::size_t text_bytes = 0;
      std::size_t kept_average = 0;
      if (*rest == ':') text_bytes = std::strtoull(rest + 1, &rest, 10);
      if (*rest == ':') kept_average = std::strtoull(rest + 1, &rest, 10);
      kalmur::set_merge_budget(records, text_bytes, kept_average);
      if (*rest != ',') return 99;
      mode = rest + 1;
    } else {
      break;
    }
  }
  if (std::strncmp(mode, "alloc:", 6) == 0) {
    failing_allocation = std::strtoul(mode + 6, nullptr, 10);
  } else if (std::strncmp(mode, "overflow:", 9) == 0) {
    overflow_operation = std::strtoul(mode + 9, nullptr, 10);
    kalmur::platform::set_operation_hook(overflow_here);
  } else if (std::strncmp(mode, "pause:", 6) == 0) {
    pause_operation = std::strtoul(mode + 6, nullptr, 10);
    kalmur::platform::set_operation_hook(pause_here);
  } else if (std::strcmp(mode, "blocks") == 0) {
    kalmur::platform::set_operation_hook(note_first_change);
    std::atexit(report_blocks);
  } else if (std::strcmp(mode, "trace") == 0) {
    kalmur::platform::set_operation_hook(trace_here);
  } else if (std::strcmp(mode, "count") != 0) {
    char* rest = nullptr;
    const unsigned long operation = std::strtoul(mode, &rest, 10);
    kalmur::platform::inject_fault(operation, std::strcmp(rest, ":short") == 0);
  }
  std::atexit(report_operations);
  // Allocations before the run (the argument handling above) are not the run's.
  allocations = 0;
  argv[1] = argv[0];
  return kalmur::run_kalmur(argc - 1, argv + 1);
}
