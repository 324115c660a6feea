#pragma once
// The thin file and console layer: the one place where operating systems differ, and the one seam
// through which every open, create, positioning, read, write, flush, close, rename and large
// allocation of a run passes. Every function reports failure by its result and prints nothing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kalmur::platform {

// Opens name with a C stream mode ("r+b", "w+b", "rb"); nullptr when it cannot be opened. Streams
// are unbuffered: the run moves whole units and records, and a write that returns has reached the
// operating system, so a failed write leaves nothing pending that a later flush could add.
std::FILE* open_stream(const char* name, const char* mode);

// Creates a new, empty file for writing beside target_name (in the directory that target_name names)
// under a fresh name, which is stored in temp_name; nullptr when none can be created.
std::FILE* create_temp_beside(const char* target_name, std::string& temp_name);

// Positions stream at offset and reads exactly length bytes into buffer; false on any failure or
// short read.
bool read_at(std::FILE* stream, std::int64_t offset, void* buffer, std::size_t length);

// Positions stream at offset and writes exactly length bytes from buffer; false on any failure.
bool write_at(std::FILE* stream, std::int64_t offset, const void* buffer, std::size_t length);

// Hands the stream's buffered bytes to the operating system; false on failure.
bool flush_stream(std::FILE* stream);

// Stores the size in bytes of the file open on stream in length; false on failure.
bool stream_length(std::FILE* stream, std::int64_t& length);

// Closes stream; false when the close, or the flush it implies, failed. The stream is gone either way.
bool close_stream(std::FILE* stream);

// Cuts or extends the file open on stream to length bytes; false on failure.
bool truncate_stream(std::FILE* stream, std::int64_t length);

// Renames from to to, replacing a file that to names; false on failure.
bool rename_replacing(const char* from, const char* to);

// Removes the file name; false on failure.
bool remove_file(const char* name);

// A memory block of size bytes, or nullptr; release_block frees it.
void* allocate_block(std::size_t size);
void release_block(void* block);

// True when path names the very file that is open on stream (the same file on disk, whatever the
// spelling or link); false when it names another file or none.
bool is_same_file(std::FILE* stream, const char* path);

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
