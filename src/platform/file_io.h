#pragma once
// The thin file and console layer: the one place where operating systems differ, and the one seam
// through which every open, create, positioning, read, write, flush, close, rename and large
// allocation of a run passes. Every function reports failure by its result and prints nothing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kalmur::platform {

// A buffered file stream and where it stands. A positioning to the place where the stream already
// stands, for a transfer in the same direction, is known to be done and costs nothing, so that
// records written or read one after another share the stream's buffer.
struct Stream {
  std::FILE* file = nullptr;
  std::int64_t position = -1;  // offset of the next transfer; -1 when not known
  bool writing = false;        // the last transfer was a write
};

// Buffer size of the streams that move records and units one after another.
inline constexpr std::size_t STREAM_BUFFER_SIZE = 65536;

// Opens name with a C stream mode ("r+b", "w+b", "rb") and a buffer of buffer_size bytes (0: none);
// file is nullptr when it cannot be opened.
Stream open_stream(const char* name, const char* mode, std::size_t buffer_size);

// Creates a new, empty file for writing beside target_name (in the directory that target_name
// names) under a fresh name, which is stored in temp_name; file is nullptr when none can be
// created.
Stream create_temp_beside(const char* target_name, std::string& temp_name);

// Positions stream at offset and reads exactly length bytes into buffer; false on any failure or
// short read.
bool read_at(Stream& stream, std::int64_t offset, void* buffer, std::size_t length);

// Positions stream at offset and writes exactly length bytes from buffer; false on any failure.
bool write_at(Stream& stream, std::int64_t offset, const void* buffer, std::size_t length);

// Hands the stream's buffered bytes to the operating system; false on failure.
bool flush_stream(Stream& stream);

// Stores the size in bytes of the file open on stream in length; false on failure.
bool stream_length(Stream& stream, std::int64_t& length);

// Closes stream; false when the close, or the flush it implies, failed. The stream is gone either
// way.
bool close_stream(Stream& stream);

// Cuts or extends the file open on stream to length bytes; false on failure.
bool truncate_stream(Stream& stream, std::int64_t length);

// Renames from to to, replacing a file that to names; false on failure.
bool rename_replacing(const char* from, const char* to);

// Removes the file name; false on failure.
bool remove_file(const char* name);

// A memory block of size bytes, or nullptr; release_block frees it.
void* allocate_block(std::size_t size);
void release_block(void* block);

// True when path names the very file that is open on stream (the same file on disk, whatever the
// spelling or link); false when it names another file or none.
bool is_same_file(const Stream& stream, const char* path);

// Index one past the last path separator of name, where its last element begins (0 when none).
std::size_t file_name_start(const std::string& name);

// True where file systems ignore letter case, so that a whole path may be upper-cased.
inline constexpr bool NAMES_IGNORE_CASE =
#ifdef _WIN32
    true;
#else
    false;
#endif

// Test seam: makes the operation with the 1-based number operation fail; with short_transfer a read
// or write moves part of its bytes before it fails. 0 turns fault injection off.
void inject_fault(unsigned long operation, bool short_transfer);

// Number of seam operations done so far in this process.
unsigned long operations_done();

}  // namespace kalmur::platform
