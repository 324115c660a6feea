#pragma once
// Checked file operations for the phases of a run: each one either succeeds or stops the run with a
// message that names the file (exit status 2). Every read and write is preceded by an absolute
// positioning, so no operation relies on where an earlier one left the stream.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/file_io.h"
#include "run/messages.h"

namespace kalmur {

// A stream together with the name that messages give for it.
struct File {
  platform::Stream stream;
  const char* name = "";
};

// Opens name with mode and a stream buffer of buffer_size bytes (0: none); on failure stops with
// on_failure followed by the name.
File open_or_stop(const char* name, const char* mode, std::size_t buffer_size,
                  MessageNumber on_failure);

// Reads exactly length bytes at offset into buffer.
void read_exact(File& file, std::int64_t offset, void* buffer, std::size_t length);

// Writes exactly length bytes from buffer at offset.
void write_exact(File& file, std::int64_t offset, const void* buffer, std::size_t length);

// The size in bytes of the file.
std::int64_t file_length(File& file);

// Closes the file; its stream is gone afterwards.
void close_or_stop(File& file);

// A memory block of size bytes; release it with platform::release_block.
void* allocate_or_stop(std::size_t size);

}  // namespace kalmur
