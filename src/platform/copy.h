#pragma once
// The copy channel of the sorted file writer, part of the thin platform layer.

#include <cstddef>
#include <cstdint>

#include "platform/file_io.h"

namespace kalmur::platform {

// The write of a full buffer that goes on beside the caller: length bytes of the spare at offset
// of output, and what came of it.
struct BehindWrite {
  bool pending = false;  // started, not yet waited for
  int output = NO_FILE;
  std::int64_t offset = 0;
  std::size_t length = 0;
  bool failed = false;
  int error = 0;
};

// Copies byte ranges of one file onto the end of another, in two ways that a caller mixes freely.
// copy_range moves a range inside the kernel where the system can (through a pipe, written out in
// large aligned pieces), otherwise by one read and one write through the buffer of buffer_size
// bytes; the way is chosen once, when the channel is opened or at its first copy, and kept.
// gather_range reads a range into the buffer behind the ranges gathered before it, and the buffer
// goes out by one write when the next range would not fit: short ranges then cost one read each
// and share the writes. At most one of the pipe and the buffer holds bytes at any time.
struct CopyChannel {
  int pipe_read = NO_FILE;
  int pipe_write = NO_FILE;
  std::size_t in_pipe = 0;        // bytes in the pipe, not yet in the output
  std::size_t gathered = 0;       // bytes at the buffer's start, not yet in the output
  bool pipe_used = false;         // the pipe has moved bytes into the output
  std::int64_t written_back = 0;  // the output's bytes before this offset are being written to disk
  // Offset in the output where the first byte not yet handed to it goes (the bytes of a write
  // behind the caller, handed over, may still be on their way).
  std::int64_t output_end = 0;
  unsigned char* buffer = nullptr;
  std::size_t buffer_size = 0;
  // A second buffer of buffer_size bytes, where the caller gave one: many ranges are then read
  // into it while the first one's bytes are written (room_beside_write), or, with write_behind, a
  // full buffer changes places with it and goes out from it on the background task while the
  // caller fills the other.
  unsigned char* spare = nullptr;
  bool write_behind = false;
  BehindWrite behind;
};

enum class CopyResult { DONE, READ_FAILED, INPUT_ENDED, WRITE_FAILED };

// The output goes out in pieces that end on these boundaries of its offset where it can: the page
// cache then gives the new file large folios, which it fills at a fraction of the cost of small
// pages. Up to one piece of gathered bytes stays in the buffer after a write.
inline constexpr std::int64_t OUTPUT_PIECE = 512 * 1024;

// One range of the input to gather: length bytes from offset on.
struct GatherRange {
  std::int64_t offset = 0;
  std::size_t length = 0;
};

// How the channel uses a spare buffer: for the reading of many ranges beside the writes of the
// bytes gathered before them, or for the writes behind the caller of every full buffer.
enum class SpareUse { READ_BESIDE, WRITE_BEHIND };

// Prepares channel; buffer (buffer_size bytes, at least the largest range) serves the copy through
// user space, and spare, where given, of as many bytes, as use says. Behind the caller, a write's
// failure comes out at the channel's next write, or at finish_copy.
void open_copy_channel(CopyChannel& channel, unsigned char* buffer, std::size_t buffer_size,
                       unsigned char* spare = nullptr, SpareUse use = SpareUse::READ_BESIDE);

// Copies input bytes [offset, offset + length) to the output's end, inside the kernel where the
// channel can, after the bytes that the channel holds; length at most buffer_size.
CopyResult copy_range(CopyChannel& channel, int input, std::int64_t offset, std::size_t length,
                      int output);

// Reads input bytes [offset, offset + length) into the buffer behind the bytes gathered before
// them, writing those out first when the range would not fit; length at most buffer_size.
CopyResult gather_range(CopyChannel& channel, int input, std::int64_t offset, std::size_t length,
                        int output);

// Makes room for length bytes behind the bytes gathered (writing out the pipe's and, as far as
// they must, the buffer's) and returns where they go in the buffer; nullptr, with result set, when
// a write failed. length at most buffer_size.
unsigned char* room_to_gather(CopyChannel& channel, std::size_t length, int output,
                              CopyResult& result);
// Counts length bytes put where room_to_gather said as gathered.
void add_gathered(CopyChannel& channel, std::size_t length);

// Where the channel has a spare buffer, the pipe holds nothing and length more bytes do not fit
// behind the gathered ones: moves the gathered bytes behind the last piece boundary that they
// reach to the spare's start and returns where the length bytes go in the spare, behind them;
// write_length is then the gathered bytes before that boundary, which write_beside writes while
// the bytes are read and take_spare_buffer ends. Otherwise nullptr (nothing changed): the bytes
// take room_to_gather's way.
unsigned char* room_beside_write(CopyChannel& channel, std::size_t length,
                                 std::size_t& write_length);
// Writes the first write_length gathered bytes of the buffer out at the output's end, on any one
// thread, while the spare is filled; false on a failure (the system's number in errno).
bool write_beside(const CopyChannel& channel, std::size_t write_length, int output);
// After write_beside wrote write_length bytes and length bytes were put where room_beside_write
// said: the spare, holding the moved bytes and those, becomes the buffer, the buffer the spare.
CopyResult take_spare_buffer(CopyChannel& channel, std::size_t write_length, std::size_t length,
                             int output);

// Puts length bytes from bytes into the buffer behind the bytes gathered before them, as
// gather_range does with bytes read; length at most buffer_size.
CopyResult gather_bytes(CopyChannel& channel, const unsigned char* bytes, std::size_t length,
                        int output);

// True when copy_range copies inside the kernel.
bool copies_in_kernel(const CopyChannel& channel);

// Writes out every byte that the channel still holds, once the write behind the caller, if any,
// has ended.
CopyResult finish_copy(CopyChannel& channel, int output);

// Releases the channel's pipe, once the write behind the caller, if any, has ended.
void close_copy_channel(CopyChannel& channel);

#ifdef KALMUR_FAULT_SEAM
// Test seam: false makes every channel opened afterwards copy through its buffer, as where the
// system has no copy inside the kernel.
void allow_kernel_copy(bool allowed);

// Test seam: makes the input's file system, the output's or both refuse splice from now on, as
// some file systems do, so that the channel takes its way through the buffer.
void refuse_splice(bool input, bool output);
#endif

#ifdef KALMUR_FAULT_SEAM
// Test seam: the bytes of output after which a channel asks the system to start writing them to
// the disk (8 MiB; 0 gives that back), so that a small test run asks more than once.
void set_writeback_piece(std::int64_t bytes);
#endif

}  // namespace kalmur::platform
