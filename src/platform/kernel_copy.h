#pragma once
// The copy channel's way inside the kernel, where the system has one: on Linux a pipe that splice
// fills from the input's page cache and empties into the output (kernel_copy_linux.cpp); elsewhere
// none (kernel_copy_none.cpp), and every range goes through the buffer. Included only by copy.cpp
// and those two files.

#include <cstddef>
#include <cstdint>

#include "platform/copy.h"

namespace kalmur::platform {

// Opens the channel's pipe where the system can and the tests allow it; the channel copies through
// its buffer where it has none.
void open_kernel_copy(CopyChannel& channel);

// True while the channel copies inside the kernel.
bool splicing(const CopyChannel& channel);

// Copies input bytes [offset, offset + length) through the pipe to the output's end, in pieces
// that end on OUTPUT_PIECE boundaries; where a file system turns out to take no splice, the rest
// goes through the buffer (copy_range).
CopyResult splice_range(CopyChannel& channel, int input, std::int64_t offset, std::size_t length,
                        int output);

// Writes every byte in the pipe into the output.
CopyResult drain_pipe(CopyChannel& channel, int output);

// Closes the channel's pipe, if any.
void close_pipe(CopyChannel& channel);

// Asks the system to start writing bytes [offset, offset + length) of output to the disk, without
// waiting for them; true where the system has no such request.
bool request_writeback(int output, std::int64_t offset, std::int64_t length);

// Asks for the writeback of the output's whole pieces not yet on their way, after bytes went out of
// the pipe: the channel's own rule, defined in copy.cpp for both ways of copying, which the copy
// inside the kernel calls as the copy through the buffer does.
CopyResult start_writeback(CopyChannel& channel, int output);

}  // namespace kalmur::platform
