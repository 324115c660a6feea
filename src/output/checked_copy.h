#pragma once
// The checked copy of the sorted file writer: the copy channel of the platform layer, with each
// failure stopping the run with a message named for the file it concerns.

#include <cstddef>
#include <cstdint>

#include "io/checked_io.h"
#include "output/gather_ranges.h"
#include "platform/copy.h"

namespace kalmur {

// The copy channel of the sorted file writer, with each failure named for the file it concerns: a
// read failure of the input, the input shorter than the range (it changed), a write failure of the
// output. CopyChannel and GatherRange come with gather_ranges.h.

// Prepares channel; buffer (buffer_size bytes, the largest range) serves a copy through user space,
// and spare, where given, of as many bytes, the reading of many ranges beside the writes or the
// writes behind the caller, as use says.
void begin_copy(CopyChannel& channel, unsigned char* buffer, std::size_t buffer_size,
                unsigned char* spare = nullptr,
                platform::SpareUse use = platform::SpareUse::READ_BESIDE);
// Releases the channel's pipe.
void end_copy(CopyChannel& channel);
// Copies input bytes [offset, offset + length) to the output's end; length at most the buffer's.
void copy_range_or_stop(CopyChannel& channel, const File& input, std::int64_t offset,
                        std::size_t length, const File& output);
// Reads input bytes [offset, offset + length) into the channel's buffer behind the bytes gathered
// before them, which go out first when the range would not fit; length at most the buffer's.
void gather_range_or_stop(CopyChannel& channel, const File& input, std::int64_t offset,
                          std::size_t length, const File& output);
// Reads the count ranges of input into the channel's buffer behind the bytes gathered before them,
// as gather_range_or_stop does for each, several at once where there are many, and beside the
// write of those bytes where the channel has a spare buffer; their lengths together at most the
// buffer's. The workers read through readers, where given (see gather_ranges).
void gather_ranges_or_stop(CopyChannel& channel, const File& input, const GatherRange* ranges,
                           std::size_t count, const File& output,
                           const InputReaders* readers = nullptr);
// Puts length bytes from bytes into the channel's buffer behind the bytes gathered before them, as
// gather_range_or_stop does with bytes read; length at most the buffer's.
void gather_bytes_or_stop(CopyChannel& channel, const unsigned char* bytes, std::size_t length,
                          const File& output);
// True when copy_range_or_stop copies inside the kernel.
using platform::copies_in_kernel;
// Writes out every byte that the channel still holds.
void finish_copy_or_stop(CopyChannel& channel, const File& output);

}  // namespace kalmur
