#include "io/control_rewrite.h"

#include <atomic>
#include <csignal>

namespace kalmur {
namespace {

// What a stop needs, in static storage so that the signal handler reaches it: the descriptor
// (NO_FILE: no rewrite under way), how far the earlier bytes reach and how far the run's own.
volatile std::sig_atomic_t rewritten_fd = platform::NO_FILE;
std::atomic<std::int64_t> earlier_end{0};
std::atomic<std::int64_t> written_end{0};

static_assert(std::atomic<std::int64_t>::is_always_lock_free,
              "the signal handler reads the ends without a lock");

}  // namespace

void begin_control_rewrite(const File& control, std::int64_t earlier_length) {
  earlier_end = earlier_length;
  written_end = 0;
  rewritten_fd = control.fd;
}

void note_control_written(std::int64_t end) {
  if (end > written_end) written_end = end;
}

void finish_control_rewrite_or_stop(const File& control, std::int64_t length) {
  if (earlier_end > length) truncate_or_stop(control, length);
  rewritten_fd = platform::NO_FILE;
}

void cut_rewritten_control_file() {
  const int fd = rewritten_fd;
  if (fd == platform::NO_FILE) return;
  const std::int64_t end = written_end;
  // Behind the records written, the earlier bytes (a file that reaches no further keeps its length:
  // the records written are all it holds).
  if (earlier_end > end) static_cast<void>(platform::truncate_file(fd, end));
  rewritten_fd = platform::NO_FILE;
}

}  // namespace kalmur
