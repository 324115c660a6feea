#pragma once
// The copy channel of the sorted file writer, part of the thin platform layer.

#include <cstddef>
#include <cstdint>

#include "platform/file_io.h"

namespace kalmur::platform {

// Copies byte ranges of one file onto the end of another: inside the kernel where the system can
// (through a pipe, written out in large aligned pieces), otherwise by one read and one write of
// each range through a buffer of buffer_size bytes. The way is chosen once, when the channel is
// opened or at its first copy, and kept.
struct CopyChannel {
  int pipe_read = NO_FILE;
  int pipe_write = NO_FILE;
  std::size_t in_pipe = 0;      // bytes in the pipe, not yet in the output
  std::int64_t output_end = 0;  // offset in the output where the next byte goes
  unsigned char* buffer = nullptr;
  std::size_t buffer_size = 0;
};

enum class CopyResult { DONE, READ_FAILED, INPUT_ENDED, WRITE_FAILED };

// Prepares channel; buffer (buffer_size bytes, at least the largest range) serves the copy through
// user space.
void open_copy_channel(CopyChannel& channel, unsigned char* buffer, std::size_t buffer_size);

// Copies input bytes [offset, offset + length) to the output's end; length at most buffer_size.
CopyResult copy_range(CopyChannel& channel, int input, std::int64_t offset, std::size_t length,
                      int output);

// Writes out every byte that the channel still holds.
CopyResult finish_copy(CopyChannel& channel, int output);

// Releases the channel's pipe.
void close_copy_channel(CopyChannel& channel);

#ifdef KALMUR_FAULT_SEAM
// Test seam: false makes every channel opened afterwards copy through its buffer, as where the
// system has no copy inside the kernel.
void allow_kernel_copy(bool allowed);
#endif

}  // namespace kalmur::platform
