// The copy channel: inside the kernel where the system can (kernel_copy.h); elsewhere, and where a
// file system or the pipe cannot serve, every range is one read and one write through the caller's
// buffer. Gathered ranges are read into that buffer and leave it by one write whenever it is full.

#include "platform/copy.h"

#include <cstring>
#include <utility>

#include "platform/kernel_copy.h"
#include "platform/workers.h"

namespace kalmur::platform {
namespace {

// Every time the output has grown by this many bytes, the system is asked to start writing them to
// the disk: the disk works while the copy goes on, and the flush before the output is put in place
// waits for the last of them only.
inline constexpr std::int64_t WRITEBACK_PIECE = 8 << 20;
std::int64_t writeback_piece = WRITEBACK_PIECE;

}  // namespace

// Asks the system to start writing the output's whole pieces of writeback_piece bytes that are not
// yet on their way to the disk; it does not wait for them. Where the system has no such request,
// the flush at the end writes everything.
CopyResult start_writeback(CopyChannel& channel, int output) {
  const std::int64_t reached = channel.output_end - channel.output_end % writeback_piece;
  if (reached <= channel.written_back) return CopyResult::DONE;
  if (!request_writeback(output, channel.written_back, reached - channel.written_back)) {
    return CopyResult::WRITE_FAILED;
  }
  channel.written_back = reached;
  return CopyResult::DONE;
}

namespace {

// The background task (context: a CopyChannel): the write of a full buffer behind the caller.
void write_behind_task(void* context) {
  auto& channel = *static_cast<CopyChannel*>(context);
  BehindWrite& behind = channel.behind;
  if (!write_at(behind.output, behind.offset, channel.spare, behind.length)) {
    behind.failed = true;
    behind.error = last_system_error();
  }
}

// Waits for the write behind the caller, if one is under way: its failure becomes this thread's,
// and the output's pieces that it completed are asked to go to the disk.
CopyResult wait_behind(CopyChannel& channel) {
  BehindWrite& behind = channel.behind;
  if (!behind.pending) return CopyResult::DONE;
  finish_background_task();
  behind.pending = false;
  if (behind.failed) {
    set_last_system_error(behind.error);
    return CopyResult::WRITE_FAILED;
  }
  return start_writeback(channel, behind.output);
}

// Hands the first length gathered bytes to the background task, once the write before them has
// ended; the rest moves to the spare's start, and the spare becomes the buffer.
CopyResult write_gathered_behind(CopyChannel& channel, std::size_t length, int output) {
  const CopyResult waited = wait_behind(channel);
  if (waited != CopyResult::DONE) return waited;
  channel.gathered -= length;
  if (channel.gathered > 0) std::memcpy(channel.spare, channel.buffer + length, channel.gathered);
  std::swap(channel.buffer, channel.spare);
  channel.behind = BehindWrite{true, output, channel.output_end, length, false, 0};
  channel.output_end += static_cast<std::int64_t>(length);
  if (!start_background_task(write_behind_task, &channel)) return wait_behind(channel);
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

// Writes the first length gathered bytes as write_gathered does, behind the caller where the
// channel writes so: the way of a full buffer, whose room the caller needs for more.
CopyResult hand_over_gathered(CopyChannel& channel, std::size_t length, int output) {
  if (length > 0 && channel.write_behind) return write_gathered_behind(channel, length, output);
  return write_gathered(channel, length, output);
}

// Makes room for length more bytes in the buffer: writes the gathered bytes up to the last
// boundary of a piece that they reach, and all of them when that leaves too little room.
CopyResult make_room(CopyChannel& channel, std::size_t length, int output) {
  if (channel.gathered + length <= channel.buffer_size) return CopyResult::DONE;
  const auto past_boundary = static_cast<std::size_t>(
      (channel.output_end + static_cast<std::int64_t>(channel.gathered)) % OUTPUT_PIECE);
  if (past_boundary < channel.gathered) {
    const CopyResult written =
        hand_over_gathered(channel, channel.gathered - past_boundary, output);
    if (written != CopyResult::DONE) return written;
  }
  if (channel.gathered + length <= channel.buffer_size) return CopyResult::DONE;
  return hand_over_gathered(channel, channel.gathered, output);
}

}  // namespace

unsigned char* room_to_gather(CopyChannel& channel, std::size_t length, int output,
                              CopyResult& result) {
  // The pipe's bytes lie before the gathered ones in the output and go out first (the buffer that
  // a file system without splice needs for them is still free), after any write behind the caller.
  result = channel.in_pipe > 0 ? wait_behind(channel) : CopyResult::DONE;
  if (result == CopyResult::DONE) result = drain_pipe(channel, output);
  if (result == CopyResult::DONE) result = make_room(channel, length, output);
  return result == CopyResult::DONE ? channel.buffer + channel.gathered : nullptr;
}

void add_gathered(CopyChannel& channel, std::size_t length) { channel.gathered += length; }

unsigned char* room_beside_write(CopyChannel& channel, std::size_t length,
                                 std::size_t& write_length) {
  // Bytes in the pipe mean that none are gathered, which the test of past_boundary turns away.
  if (channel.spare == nullptr || channel.write_behind ||
      channel.gathered + length <= channel.buffer_size) {
    return nullptr;
  }
  const auto past_boundary = static_cast<std::size_t>(
      (channel.output_end + static_cast<std::int64_t>(channel.gathered)) % OUTPUT_PIECE);
  if (past_boundary >= channel.gathered || past_boundary + length > channel.buffer_size) {
    return nullptr;
  }
  write_length = channel.gathered - past_boundary;
  std::memcpy(channel.spare, channel.buffer + write_length, past_boundary);
  return channel.spare + past_boundary;
}

bool write_beside(const CopyChannel& channel, std::size_t write_length, int output) {
  return write_at(output, channel.output_end, channel.buffer, write_length);
}

CopyResult take_spare_buffer(CopyChannel& channel, std::size_t write_length, std::size_t length,
                             int output) {
  channel.output_end += static_cast<std::int64_t>(write_length);
  channel.gathered = channel.gathered - write_length + length;
  std::swap(channel.buffer, channel.spare);
  return start_writeback(channel, output);
}

void open_copy_channel(CopyChannel& channel, unsigned char* buffer, std::size_t buffer_size,
                       unsigned char* spare, SpareUse use) {
  channel = CopyChannel{};
  channel.buffer = buffer;
  channel.buffer_size = buffer_size;
  channel.spare = spare;
  channel.write_behind = spare != nullptr && use == SpareUse::WRITE_BEHIND;
  open_kernel_copy(channel);
}

CopyResult copy_range(CopyChannel& channel, int input, std::int64_t offset, std::size_t length,
                      int output) {
  if (length == 0) return CopyResult::DONE;
  const CopyResult waited = wait_behind(channel);
  if (waited != CopyResult::DONE) return waited;
  const CopyResult written = write_gathered(channel, channel.gathered, output);
  if (written != CopyResult::DONE) return written;
  if (splicing(channel)) return splice_range(channel, input, offset, length, output);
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
  CopyResult room = CopyResult::DONE;
  unsigned char* to = room_to_gather(channel, length, output, room);
  if (to == nullptr) return room;
  switch (read_at(input, offset, to, length)) {
    case Transfer::DONE: break;
    case Transfer::ENDED: return CopyResult::INPUT_ENDED;
    case Transfer::FAILED: return CopyResult::READ_FAILED;
  }
  channel.gathered += length;
  return CopyResult::DONE;
}

CopyResult gather_bytes(CopyChannel& channel, const unsigned char* bytes, std::size_t length,
                        int output) {
  if (length == 0) return CopyResult::DONE;
  CopyResult room = CopyResult::DONE;
  unsigned char* to = room_to_gather(channel, length, output, room);
  if (to == nullptr) return room;
  std::memcpy(to, bytes, length);
  channel.gathered += length;
  return CopyResult::DONE;
}

bool copies_in_kernel(const CopyChannel& channel) { return splicing(channel); }

CopyResult finish_copy(CopyChannel& channel, int output) {
  const CopyResult waited = wait_behind(channel);
  if (waited != CopyResult::DONE) return waited;
  const CopyResult drained = drain_pipe(channel, output);
  if (drained != CopyResult::DONE) return drained;
  return write_gathered(channel, channel.gathered, output);
}

void close_copy_channel(CopyChannel& channel) {
  if (channel.behind.pending) finish_background_task();
  channel.behind.pending = false;
  close_pipe(channel);
  channel.in_pipe = 0;
  channel.gathered = 0;
}

#ifdef KALMUR_FAULT_SEAM
void set_writeback_piece(std::int64_t bytes) {
  writeback_piece = bytes > 0 ? bytes : WRITEBACK_PIECE;
}
#endif

}  // namespace kalmur::platform
