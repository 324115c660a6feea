// The copy channel. On Linux the bytes go from the input's page cache into one pipe and from the
// pipe into the output without passing through user space; the output is written in pieces that
// end on 512 KiB boundaries of its offset, so that the page cache gives the new file large folios.
// Elsewhere, and where a file system or the pipe cannot serve, every range is one read and one
// write through the caller's buffer. Gathered ranges are read into that buffer, many of them at
// once by worker threads, and leave it by one write whenever it is full.

#include "platform/copy.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/interrupted.h"
#include "platform/seam.h"
#include "platform/workers.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kalmur::platform {
namespace {

[[maybe_unused]] bool kernel_copy_allowed = true;

// Test seam: file systems that refuse splice for the input or for the output, as some do (EINVAL).
[[maybe_unused]] bool input_refuses_splice = false;
[[maybe_unused]] bool output_refuses_splice = false;

// Ranges that each worker of gather_ranges takes at least: fewer are read by the calling thread
// alone, as a thread's start costs about as much as a few hundred short reads.
inline constexpr std::size_t GATHER_PART_MIN = 256;

// Every time the output has grown by this many bytes, the system is asked to start writing them to
// the disk: the disk works while the copy goes on, and the flush before the output is put in place
// waits for the last of them only.
inline constexpr std::int64_t WRITEBACK_PIECE = 8 << 20;
std::int64_t writeback_piece = WRITEBACK_PIECE;

// Asks the system to start writing the output's whole pieces of writeback_piece bytes that are not
// yet on their way to the disk; it does not wait for them. Where the system has no such request,
// the flush at the end writes everything.
CopyResult start_writeback(CopyChannel& channel, int output) {
  const std::int64_t reached = channel.output_end - channel.output_end % writeback_piece;
  if (reached <= channel.written_back) return CopyResult::DONE;
#ifdef __linux__
  if (fault_here(Operation::WRITEBACK)) return CopyResult::WRITE_FAILED;
  if (retry_interrupted([&] {
        return sync_file_range(output, channel.written_back, reached - channel.written_back,
                               SYNC_FILE_RANGE_WRITE);
      }) != 0) {
    return CopyResult::WRITE_FAILED;
  }
#else
  static_cast<void>(output);
#endif
  channel.written_back = reached;
  return CopyResult::DONE;
}

// Writes the first length gathered bytes out at the output's end; the rest moves to the buffer's
// start.
CopyResult write_gathered(CopyChannel& channel, std::size_t length, int output) {
  if (length == 0) return CopyResult::DONE;
  if (!write_at(output, channel.output_end, channel.buffer, length)) {
    return CopyResult::WRITE_FAILED;
  }
  channel.output_end += static_cast<std::int64_t>(length);
  channel.gathered -= length;
  if (channel.gathered > 0) std::memmove(channel.buffer, channel.buffer + length, channel.gathered);
  return start_writeback(channel, output);
}

// Makes room for length more bytes in the buffer: writes the gathered bytes up to the last
// boundary of a piece that they reach, and all of them when that leaves too little room.
CopyResult make_room(CopyChannel& channel, std::size_t length, int output) {
  if (channel.gathered + length <= channel.buffer_size) return CopyResult::DONE;
  const auto past_boundary = static_cast<std::size_t>(
      (channel.output_end + static_cast<std::int64_t>(channel.gathered)) % OUTPUT_PIECE);
  if (past_boundary < channel.gathered) {
    const CopyResult written = write_gathered(channel, channel.gathered - past_boundary, output);
    if (written != CopyResult::DONE) return written;
  }
  if (channel.gathered + length <= channel.buffer_size) return CopyResult::DONE;
  return write_gathered(channel, channel.gathered, output);
}

#ifdef __linux__
inline constexpr int PIPE_SIZE = 1 << 20;

bool splicing(const CopyChannel& channel) { return channel.pipe_read != NO_FILE; }

void close_pipe(CopyChannel& channel) {
  if (channel.pipe_read != NO_FILE) close(channel.pipe_read);
  if (channel.pipe_write != NO_FILE) close(channel.pipe_write);
  channel.pipe_read = NO_FILE;
  channel.pipe_write = NO_FILE;
}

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
#endif

// Makes room for length bytes behind the gathered ones: the pipe's bytes lie before them in the
// output and go out first (the buffer that a file system without splice needs for them is still
// free), then the buffer's as far as they must.
CopyResult room_to_gather(CopyChannel& channel, std::size_t length, int output) {
#ifdef __linux__
  if (splicing(channel) && channel.in_pipe > 0) {
    const CopyResult drained = drain(channel, output, channel.in_pipe);
    if (drained != CopyResult::DONE) return drained;
  }
#endif
  return make_room(channel, length, output);
}

// The ranges of one gather_ranges, split into stretches for the workers: stretch i reads ranges
// [first[i], first[i + 1]) into to + at[i] on. A failed stretch keeps its result and the
// system's number; the others stop at their next range.
struct GatherStretches {
  int input = NO_FILE;
  const GatherRange* ranges = nullptr;
  unsigned char* to = nullptr;
  std::size_t first[MOST_TASKS + 1] = {};
  std::size_t at[MOST_TASKS] = {};
  Transfer result[MOST_TASKS] = {};
  int error[MOST_TASKS] = {};
  // The first stretch that has failed so far (MOST_TASKS while none has).
  std::atomic<unsigned> first_failed{MOST_TASKS};
};

// Notes that stretch index failed, unless one before it failed already.
void note_failed_stretch(GatherStretches& stretches, unsigned index) {
  unsigned first = stretches.first_failed.load(std::memory_order_relaxed);
  while (index < first &&
         !stretches.first_failed.compare_exchange_weak(first, index, std::memory_order_relaxed)) {
  }
}

// Reads the ranges of stretch index. It gives up once a stretch before it has failed, never for a
// later one: so the first stretch that fails is the one that a reading of all the ranges, one
// after another, would have met first, and the failure reported does not depend on the threads'
// timing.
void gather_stretch(void* context, unsigned index) {
  auto& stretches = *static_cast<GatherStretches*>(context);
  unsigned char* to = stretches.to + stretches.at[index];
  for (std::size_t i = stretches.first[index]; i < stretches.first[index + 1]; ++i) {
    if (stretches.first_failed.load(std::memory_order_relaxed) < index) return;
    const GatherRange& range = stretches.ranges[i];
    const Transfer result = read_at(stretches.input, range.offset, to, range.length);
    if (result != Transfer::DONE) {
      stretches.result[index] = result;
      stretches.error[index] = last_system_error();
      note_failed_stretch(stretches, index);
      return;
    }
    to += range.length;
  }
}

// Splits ranges[0, count), of total bytes, into stretches of about equal bytes, one a worker.
void split_stretches(GatherStretches& stretches, std::size_t count, std::size_t total,
                     unsigned workers) {
  std::size_t range = 0;
  std::size_t at = 0;
  for (unsigned w = 0; w < workers; ++w) {
    stretches.first[w] = range;
    stretches.at[w] = at;
    const std::size_t until = total / workers * (w + 1);
    while (range < count && (w + 1 == workers || at < until)) {
      at += stretches.ranges[range].length;
      ++range;
    }
  }
  stretches.first[workers] = count;
}

}  // namespace

void open_copy_channel(CopyChannel& channel, unsigned char* buffer, std::size_t buffer_size) {
  channel = CopyChannel{};
  channel.buffer = buffer;
  channel.buffer_size = buffer_size;
#ifdef __linux__
  if (!kernel_copy_allowed) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  channel.pipe_read = ends[0];
  channel.pipe_write = ends[1];
  if (fcntl(channel.pipe_write, F_SETPIPE_SZ, PIPE_SIZE) < PIPE_SIZE) close_pipe(channel);
#endif
}

CopyResult copy_range(CopyChannel& channel, int input, std::int64_t offset, std::size_t length,
                      int output) {
  if (length == 0) return CopyResult::DONE;
  const CopyResult written = write_gathered(channel, channel.gathered, output);
  if (written != CopyResult::DONE) return written;
#ifdef __linux__
  if (splicing(channel)) return splice_range(channel, input, offset, length, output);
#endif
  switch (read_at(input, offset, channel.buffer, length)) {
    case Transfer::DONE: break;
    case Transfer::ENDED: return CopyResult::INPUT_ENDED;
    case Transfer::FAILED: return CopyResult::READ_FAILED;
  }
  if (!write_at(output, channel.output_end, channel.buffer, length)) {
    return CopyResult::WRITE_FAILED;
  }
  channel.output_end += static_cast<std::int64_t>(length);
  return start_writeback(channel, output);
}

CopyResult gather_range(CopyChannel& channel, int input, std::int64_t offset, std::size_t length,
                        int output) {
  if (length == 0) return CopyResult::DONE;
  const CopyResult room = room_to_gather(channel, length, output);
  if (room != CopyResult::DONE) return room;
  switch (read_at(input, offset, channel.buffer + channel.gathered, length)) {
    case Transfer::DONE: break;
    case Transfer::ENDED: return CopyResult::INPUT_ENDED;
    case Transfer::FAILED: return CopyResult::READ_FAILED;
  }
  channel.gathered += length;
  return CopyResult::DONE;
}

CopyResult gather_ranges(CopyChannel& channel, int input, const GatherRange* ranges,
                         std::size_t count, int output, int& error) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += ranges[i].length;
  if (total == 0) return CopyResult::DONE;
  const CopyResult room = room_to_gather(channel, total, output);
  if (room != CopyResult::DONE) return room;
  GatherStretches stretches;
  stretches.input = input;
  stretches.ranges = ranges;
  stretches.to = channel.buffer + channel.gathered;
  const auto workers = static_cast<unsigned>(
      std::clamp<std::size_t>(count / GATHER_PART_MIN, 1, std::min(MOST_TASKS, processor_count())));
  split_stretches(stretches, count, total, workers);
  run_tasks(gather_stretch, &stretches, workers);
  // The stretches follow one another in the ranges' order: the first one that failed names the
  // failure; every stretch before it read all its ranges.
  for (unsigned w = 0; w < workers; ++w) {
    if (stretches.result[w] == Transfer::FAILED) {
      error = stretches.error[w];
      return CopyResult::READ_FAILED;
    }
    if (stretches.result[w] == Transfer::ENDED) return CopyResult::INPUT_ENDED;
  }
  channel.gathered += total;
  return CopyResult::DONE;
}

CopyResult gather_bytes(CopyChannel& channel, const unsigned char* bytes, std::size_t length,
                        int output) {
  if (length == 0) return CopyResult::DONE;
  const CopyResult room = room_to_gather(channel, length, output);
  if (room != CopyResult::DONE) return room;
  std::memcpy(channel.buffer + channel.gathered, bytes, length);
  channel.gathered += length;
  return CopyResult::DONE;
}

bool copies_in_kernel(const CopyChannel& channel) {
#ifdef __linux__
  return splicing(channel);
#else
  static_cast<void>(channel);
  return false;
#endif
}

CopyResult finish_copy(CopyChannel& channel, int output) {
#ifdef __linux__
  if (splicing(channel) && channel.in_pipe > 0) return drain(channel, output, channel.in_pipe);
#endif
  return write_gathered(channel, channel.gathered, output);
}

void close_copy_channel(CopyChannel& channel) {
#ifdef __linux__
  close_pipe(channel);
#endif
  channel.in_pipe = 0;
  channel.gathered = 0;
}

#ifdef KALMUR_FAULT_SEAM
void allow_kernel_copy(bool allowed) { kernel_copy_allowed = allowed; }

void refuse_splice(bool input, bool output) {
  input_refuses_splice = input;
  output_refuses_splice = output;
}
#endif

#ifdef KALMUR_FAULT_SEAM
void set_writeback_piece(std::int64_t bytes) {
  writeback_piece = bytes > 0 ? bytes : WRITEBACK_PIECE;
}
#endif

}  // namespace kalmur::platform
