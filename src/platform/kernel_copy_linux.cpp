// The copy inside the kernel on Linux: the bytes go from the input's page cache into one pipe and
// from the pipe into the output without passing through user space; the output is written in
// pieces that end on OUTPUT_PIECE boundaries of its offset, so that the page cache gives the new
// file large folios.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/interrupted.h"
#include "platform/kernel_copy.h"
#include "platform/seam.h"

namespace kalmur::platform {
namespace {

#ifdef KALMUR_FAULT_SEAM
// Test seam: false makes every channel opened afterwards copy through its buffer.
bool kernel_copy_allowed = true;

// Test seam: file systems that refuse splice for the input or for the output, as some do (EINVAL).
bool input_refuses_splice = false;
bool output_refuses_splice = false;
#else
// The program copies inside the kernel wherever it can; only a test says otherwise.
constexpr bool kernel_copy_allowed = true;
constexpr bool input_refuses_splice = false;
constexpr bool output_refuses_splice = false;
#endif

// The pipe's size: two of the output's pieces, so that a whole piece always fits behind the part of
// one that waits; where the system gives less, the channel copies through its buffer.
inline constexpr int PIPE_SIZE = 1 << 20;

}  // namespace

void close_pipe(CopyChannel& channel) {
  if (channel.pipe_read != NO_FILE) close(channel.pipe_read);
  if (channel.pipe_write != NO_FILE) close(channel.pipe_write);
  channel.pipe_read = NO_FILE;
  channel.pipe_write = NO_FILE;
}

namespace {

// Moves the pipe's bytes through the buffer into the output, for a file system that takes no
// splice: after that the channel copies through user space.
CopyResult leave_pipe(CopyChannel& channel, int output) {
  while (channel.in_pipe > 0) {
    const std::size_t part =
        channel.in_pipe < channel.buffer_size ? channel.in_pipe : channel.buffer_size;
    const ssize_t got = read(channel.pipe_read, channel.buffer, part);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return CopyResult::WRITE_FAILED;
    }
    const auto count = static_cast<std::size_t>(got);
    if (!write_at(output, channel.output_end, channel.buffer, count)) {
      return CopyResult::WRITE_FAILED;
    }
    channel.output_end += static_cast<std::int64_t>(count);
    channel.in_pipe -= count;
  }
  close_pipe(channel);
  return CopyResult::DONE;
}

// Writes length bytes from the pipe into the output at its end.
CopyResult drain(CopyChannel& channel, int output, std::size_t length) {
  while (length > 0) {
    const bool faulty = fault_here(Operation::SPLICE_OUT);
    const std::size_t allowed = faulty ? short_length(length) : length;
    loff_t output_at = channel.output_end;
    if (output_refuses_splice && !faulty) errno = EINVAL;
    const ssize_t put = allowed == 0 || output_refuses_splice
                            ? -1
                            : splice(channel.pipe_read, nullptr, output, &output_at, allowed, 0);
    if (put > 0) {
      const auto count = static_cast<std::size_t>(put);
      channel.pipe_used = true;
      channel.output_end += static_cast<std::int64_t>(count);
      channel.in_pipe -= count;
      length -= count;
      if (!faulty) {
        const CopyResult started = start_writeback(channel, output);
        if (started != CopyResult::DONE) return started;
        continue;
      }
    }
    if (faulty) return CopyResult::WRITE_FAILED;
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EINVAL && !channel.pipe_used) return leave_pipe(channel, output);
    return CopyResult::WRITE_FAILED;
  }
  return CopyResult::DONE;
}

// Writes the pipe's bytes up to the last 512 KiB boundary of the output offset that they reach.
CopyResult drain_whole_pieces(CopyChannel& channel, int output) {
  for (;;) {
    const auto to_boundary =
        static_cast<std::size_t>(OUTPUT_PIECE - channel.output_end % OUTPUT_PIECE);
    if (channel.in_pipe < to_boundary) return CopyResult::DONE;
    const CopyResult result = drain(channel, output, to_boundary);
    if (result != CopyResult::DONE || !splicing(channel)) return result;
  }
}

}  // namespace

CopyResult splice_range(CopyChannel& channel, int input, std::int64_t offset, std::size_t length,
                        int output) {
  loff_t input_at = offset;
  while (length > 0) {
    const bool faulty = fault_here(Operation::SPLICE_IN);
    const std::size_t allowed = faulty ? short_length(length) : length;
    if (input_refuses_splice && !faulty) errno = EINVAL;
    const ssize_t got = allowed == 0 || input_refuses_splice
                            ? -1
                            : splice(input, &input_at, channel.pipe_write, nullptr, allowed,
                                     SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (got > 0) {
      channel.in_pipe += static_cast<std::size_t>(got);
      length -= static_cast<std::size_t>(got);
      if (faulty) return CopyResult::READ_FAILED;
      const CopyResult drained = drain_whole_pieces(channel, output);
      if (drained != CopyResult::DONE) return drained;
      if (!splicing(channel)) {
        return copy_range(channel, input, static_cast<std::int64_t>(input_at), length, output);
      }
      continue;
    }
    if (faulty) return CopyResult::READ_FAILED;
    if (got == 0) return CopyResult::INPUT_ENDED;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // The pipe is full before a whole piece is in it (its pages hold parts of pages): out with
      // what is there.
      const CopyResult drained = drain(channel, output, channel.in_pipe);
      if (drained != CopyResult::DONE) return drained;
      if (!splicing(channel)) {
        return copy_range(channel, input, static_cast<std::int64_t>(input_at), length, output);
      }
      continue;
    }
    if (errno == EINVAL && !channel.pipe_used && channel.in_pipe == 0) {
      // The input's file system takes no splice: every range goes through the buffer.
      close_pipe(channel);
      return copy_range(channel, input, static_cast<std::int64_t>(input_at), length, output);
    }
    return CopyResult::READ_FAILED;
  }
  return CopyResult::DONE;
}

void open_kernel_copy(CopyChannel& channel) {
  if (!kernel_copy_allowed) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  channel.pipe_read = ends[0];
  channel.pipe_write = ends[1];
  if (fcntl(channel.pipe_write, F_SETPIPE_SZ, PIPE_SIZE) < PIPE_SIZE) close_pipe(channel);
}

bool splicing(const CopyChannel& channel) { return channel.pipe_read != NO_FILE; }

CopyResult drain_pipe(CopyChannel& channel, int output) {
  if (!splicing(channel) || channel.in_pipe == 0) return CopyResult::DONE;
  return drain(channel, output, channel.in_pipe);
}

bool request_writeback(int output, std::int64_t offset, std::int64_t length) {
  if (fault_here(Operation::WRITEBACK)) return false;
  return retry_interrupted(
             [&] { return sync_file_range(output, offset, length, SYNC_FILE_RANGE_WRITE); }) == 0;
}

#ifdef KALMUR_FAULT_SEAM
void allow_kernel_copy(bool allowed) { kernel_copy_allowed = allowed; }

void refuse_splice(bool input, bool output) {
  input_refuses_splice = input;
  output_refuses_splice = output;
}
#endif

}  // namespace kalmur::platform
