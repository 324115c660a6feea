#pragma once
// Checked file operations for the phases of a run: each one either succeeds or stops the run with a
// message that names the file (exit status 2). Every read and write names its absolute offset, so
// no operation relies on where an earlier one left the file.

#include <cstddef>
#include <cstdint>

#include "io/messages.h"
#include "io/stop.h"
#include "platform/copy.h"
#include "platform/file_io.h"

namespace kalmur {

// What a file is, whether two are the same, and how names are cut and compared, as the platform
// layer tells them.
using platform::file_name_start;
using platform::FileKind;
using platform::FileStatus;
using platform::names_equal;
using platform::same_file;

// An open file of the run and the name that messages give for it; the one owner of its descriptor,
// which it closes when it goes. Move-only.
struct File {
  int fd = platform::NO_FILE;
  const char* name = "";

  File() = default;
  File(int descriptor, const char* file_name) : fd(descriptor), name(file_name) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
};

// Opens the input: an existing regular file, reached through links, that has a write permission
// bit and may be opened for reading and writing. Anything else (missing, a directory, a FIFO, a
// device, write-protected) stops the run with "Datei nicht gefunden" before anything changes. The
// status of the file opened is stored in opened.
File open_input_or_stop(const char* name, FileStatus& opened);

// Status of name, without following a link at name when follow_links is false; kind MISSING when
// there is none.
FileStatus status_of_name_or_stop(const char* name, bool follow_links, MessageNumber on_failure);

// Status of the open file.
FileStatus status_or_stop(const File& file);

// Opens name for reading and writing without following a link at it, creating it when missing and
// leaving its content; on failure stops with on_failure followed by the name.
File open_no_follow_or_stop(const char* name, MessageNumber on_failure);

// Waits for the exclusive lock on the whole file; the lock lasts until the file is closed.
void lock_or_stop(File& file);

// Waits for the update lock on the whole file, which other runs on the same file take in any
// directory, whatever control file they lock.
void lock_for_update_or_stop(File& file);
// Gives the update lock back.
void unlock_for_update_of(File& file);

// Reads exactly length bytes at offset into buffer; a file that ends too early stops the run with
// on_ended, any other failure with the read message.
void read_exact(const File& file, std::int64_t offset, void* buffer, std::size_t length,
                MessageNumber on_ended);

// Writes exactly length bytes from buffer at offset.
void write_exact(const File& file, std::int64_t offset, const void* buffer, std::size_t length);

// Cuts or extends the file to length bytes; a failure is a write failure.
void truncate_or_stop(const File& file, std::int64_t length);

// Unchecked forms, for undoing a failed write, where the run stops with its own message anyway;
// each returns false on any failure.
// Writes exactly length bytes from buffer at offset.
bool try_write_at(const File& file, std::int64_t offset, const void* buffer, std::size_t length);
// Writes length bytes at the file's end as it is at the moment of writing; stores where they began
// (-1 when nothing went out) and how many went out, also after a failure.
bool try_append_at_end(const File& file, const void* buffer, std::size_t length,
                       std::int64_t& written_at, std::size_t& written);
// Cuts or extends the file to length bytes.
bool try_truncate(const File& file, std::int64_t length);
// Stores the status of the open file.
bool try_status(const File& file, FileStatus& status);

// Reports a write to the file that the file system accepted and failed later as a write failure
// of the file; the file, and a lock on it, stay open.
void check_writes_or_stop(File& file);

// Closes a file that the run wrote; a failed close is a write failure of that file (a file system
// may report a failed write only then).
void close_or_stop(File& file);

// A memory block of size bytes; release it with release_block.
void* allocate_or_stop(std::size_t size);
void release_block(void* block);

// Holds the stop signals (interrupt, terminate, hangup, quit, broken pipe) back while a step runs
// that must not be cut off half-way.
void hold_stop_signals();
// Lets the stop signals through again; one that came meanwhile takes effect now.
void release_stop_signals();

// The copy channel of the sorted file writer, with each failure named for the file it concerns: a
// read failure of the input, the input shorter than the range (it changed), a write failure of the
// output.
using platform::CopyChannel;
// Prepares channel; buffer (buffer_size bytes, the largest range) serves a copy through user space.
void begin_copy(CopyChannel& channel, unsigned char* buffer, std::size_t buffer_size);
// Releases the channel's pipe.
void end_copy(CopyChannel& channel);
// Copies input bytes [offset, offset + length) to the output's end; length at most the buffer's.
void copy_range_or_stop(CopyChannel& channel, const File& input, std::int64_t offset,
                        std::size_t length, const File& output);
// Writes out every byte that the channel still holds.
void finish_copy_or_stop(CopyChannel& channel, const File& output);

}  // namespace kalmur
