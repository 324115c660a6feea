#pragma once
// Operations on the open files of a run: the checked ones either succeed or stop the run with a
// message that names the file (exit status 2); the try_ forms report failure by their result, for
// the steps that undo or that may fail without harm. Every read and write names its absolute
// offset, so no operation relies on where an earlier one left the file.

#include <cstddef>
#include <cstdint>

#include "io/file.h"

namespace kalmur {

// Waits for the exclusive lock on the whole file; once a second has passed without it, says on
// standard error that the run waits (message awaiting). The lock lasts until unlock_of or the
// file's close.
void lock_or_stop(File& file, MessageNumber awaiting);
void unlock_of(File& file);

// Takes the update lock on the whole file, which other runs on the same file take in any
// directory, whatever control file they lock; false, without waiting, when another process holds
// a lock on the file.
bool try_lock_for_update_or_stop(File& file);
// Waits for the update lock, as lock_or_stop waits; it lasts until the file's close.
void lock_for_update_or_stop(File& file, MessageNumber awaiting);

// Sets the file's permission bits to mode and its access ACL after like's, as platform::set_mode
// does; a failure is a write failure.
void set_mode_or_stop(const File& file, unsigned mode, const FileStatus& like);

// Reads exactly length bytes at offset into buffer; a file that ends too early stops the run with
// on_ended, any other failure with the read message.
void read_exact_or_stop(const File& file, std::int64_t offset, void* buffer, std::size_t length,
                        MessageNumber on_ended);

// Writes exactly length bytes from buffer at offset.
void write_exact_or_stop(const File& file, std::int64_t offset, const void* buffer,
                         std::size_t length);

// Stops the run as read_exact_or_stop does for a read of file that came to result (ENDED or
// FAILED, with the system's number error), and as write_exact_or_stop does for a failed write:
// for work beside the run's own thread, which hands its failure back to it.
[[noreturn]] void stop_on_read(const File& file, platform::Transfer result, int error,
                               MessageNumber on_ended);
[[noreturn]] void stop_on_write(const File& file, int error);

// Cuts or extends the file to length bytes; a failure is a write failure.
void truncate_or_stop(const File& file, std::int64_t length);

// Unchecked forms, each false on any failure: for undoing a failed write, where the run stops with
// its own message anyway, for the steps whose failure costs nothing but what they would save (a
// discard) or that the caller weighs itself (a status), and for work beside the run's own thread,
// which hands its failure back (stop_on_read, stop_on_write).
// Reads exactly length bytes at offset into buffer: DONE, ENDED where the file ends before them,
// FAILED with the system's number in last_system_error.
platform::Transfer try_read_at(const File& file, std::int64_t offset, void* buffer,
                               std::size_t length);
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
// Gives back bytes [offset, offset + length) of file, which the run has read and never reads
// again, where the system can: they read as zeros afterwards. A file whose bytes cannot be given
// back keeps them, which costs space and nothing else.
bool try_discard(const File& file, std::int64_t offset, std::int64_t length);

// Reports a write to the file that the file system accepted and failed later as a write failure
// of the file; the file, and a lock on it, stay open. The reserve, if any, is let go first.
void check_writes_or_stop(File& file, File& reserve);

// Closes a file that the run wrote; a failed close is a write failure of that file (a file system
// may report a failed write only then).
void close_or_stop(File& file);

}  // namespace kalmur
