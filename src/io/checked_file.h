#pragma once
// Checked file operations for the phases of a run: each one either succeeds or stops the run with a
// message that names the file (exit status 2). Every read and write names its absolute offset, so
// no operation relies on where an earlier one left the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "io/messages.h"
#include "io/stop.h"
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
  std::string name;

  File() = default;
  File(int descriptor, std::string file_name) : fd(descriptor), name(std::move(file_name)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
};

// Where a file of the run lies: the directory that holds it, held open so that a link or a rename
// on the path to it cannot send the run elsewhere later, and the file's name there. Where names
// serve (Windows), the directory is not held: its name is its path, and leaf the file's whole path.
struct Place {
  File directory;
  std::string leaf;
  bool through_link = false;  // leaf was reached by following a link at the name the run was given
};

// The current directory, where the control file lies, held open.
File hold_current_directory_or_stop();

// Holds the directory that the last element of name lies in, the links on the way followed as
// the kernel would for this caller; stops with "Datei nicht gefunden" when there is none.
File hold_directory_of_or_stop(const File& current, const std::string& name);

// Follows name from the directory from, link by link as the kernel would for this caller (a link
// of neither this caller nor root is refused), to the place of the file it stands for; the result
// tells whether a file is there.
platform::Resolution find_place(const File& from, const std::string& name, Place& place);

// Opens the input, name, that lies in the directory beside: an existing regular file, reached
// through links that this caller may follow, that has a write permission bit, may be opened for
// reading and writing and is no view of the running system (proc, sysfs, ...). Anything else
// (missing, a directory, a FIFO, a device, write-protected, a refused link) stops the run with
// "Datei nicht gefunden" before anything changes. The status of the file opened is stored in
// opened.
File open_input_or_stop(const File& beside, const std::string& name, FileStatus& opened);

// Stops the run as for a changed input unless the input's name, followed from beside as
// open_input_or_stop follows it, still stands for the file whose status is opened: a file saved
// over the name, or a link changed, means that the data sorted is no longer the input.
void check_input_still_named_or_stop(const File& beside, const File& input,
                                     const FileStatus& opened);

// Status of name, without following a link at name when follow_links is false; kind MISSING when
// there is none.
FileStatus status_of_name_or_stop(const char* name, bool follow_links, MessageNumber on_failure);

// Status of leaf in place's directory, a link there not followed; kind MISSING when there is none.
FileStatus status_at_or_stop(const Place& place, MessageNumber on_failure,
                             const std::string& named_as);

// Status of the directory that holds place.
FileStatus directory_status_or_stop(const Place& place, MessageNumber on_failure,
                                    const std::string& named_as);

// Status of the open file.
FileStatus status_or_stop(const File& file);

// Opens leaf of the directory directory for reading and writing without following a link at it,
// creating it with the permission bits mode (less the umask) when missing (then created is true)
// and leaving its content; on failure stops with on_failure followed by name.
File open_or_create_or_stop(const File& directory, const char* leaf, unsigned mode,
                            MessageNumber on_failure, const std::string& name, bool& created);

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
// Gives back bytes [offset, offset + length) of file, which the run has read and never reads
// again, where the system can: they read as zeros afterwards. A file whose bytes cannot be given
// back keeps them, which costs space and nothing else.
bool try_discard(const File& file, std::int64_t offset, std::int64_t length);

// A descriptor held in reserve for check_writes_or_stop, so that a run that would run out of
// descriptors there says so before its first change; name is the file the run is for.
File reserve_descriptor_or_stop(const std::string& name);

// Descriptors for every file that a run opens after its first look (the control file, the
// unfinished output and its directory, the merge storage, the copy's pipe, the second look at the
// names), held from the first look on, so that a run that would run out of descriptors says so
// before it creates the control file. Let go with release_descriptors right before those opens.
inline constexpr int RESERVED_DESCRIPTORS = 10;
struct DescriptorReserve {
  File spare[RESERVED_DESCRIPTORS];
};
DescriptorReserve reserve_descriptors_or_stop(const std::string& name);
void release_descriptors(DescriptorReserve& reserve);

// Reports a write to the file that the file system accepted and failed later as a write failure
// of the file; the file, and a lock on it, stay open. The reserve, if any, is let go first.
void check_writes_or_stop(File& file, File& reserve);

// Closes a file that the run wrote; a failed close is a write failure of that file (a file system
// may report a failed write only then).
void close_or_stop(File& file);

// A memory block of size bytes; release it with release_block.
void* allocate_or_stop(std::size_t size);
void release_block(void* block);

// Blocks the stop signals (interrupt, terminate, hangup, quit, broken pipe) while a step runs
// that must not be cut off half-way.
void block_stop_signals();
// Lets the stop signals through again; one that came meanwhile takes effect now.
void unblock_stop_signals();

}  // namespace kalmur
