#pragma once
// The thin file layer: the one place where operating systems differ, and the one seam through which
// every open, hold, status, positioning, read, write, copy, lock, close, rename and large
// allocation of a run passes; the few functions that do not say so and why. Files are plain
// descriptors without user-space buffers, so a failed write shows at the write itself. Every
// function reports failure by its result and prints nothing.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalmur::platform {

// The kinds of operation that pass the fault seam, for a test that fails one and checks that the
// run names it truly.
enum class Operation {
  STATUS,           // the status of a file, a name or a directory
  RESOLVE,          // following a name to its place
  HOLD,             // holding a directory open
  OPEN,             // opening an existing file
  CREATE,           // creating a file
  LOCK,             // taking a lock
  READ,             // reading a file
  WRITE,            // writing a file at an offset
  APPEND,           // writing at a file's end
  POSITION,         // asking where an append went
  TRUNCATE,         // cutting or extending a file
  SET_MODE,         // setting permission bits
  SPLICE_IN,        // moving input bytes into the copy's pipe
  SPLICE_OUT,       // moving the pipe's bytes into the output
  CLOSE,            // closing a written file
  LATE_WRITE,       // the check for writes that a file system fails only later
  FLUSH,            // writing a file through to the disk
  WRITEBACK,        // asking the system to start writing part of the output to the disk
  NAME,             // naming an unnamed file
  RENAME,           // putting the output in place
  FLUSH_DIRECTORY,  // writing the directory of the output through to the disk, once it is in place
  ALLOCATE,         // a large memory block
  DISCARD,          // giving back bytes of the merge storage that are read and not needed again
};

#ifdef KALMUR_FAULT_SEAM
// Test seam: the operation's name, as the fault binary reports it ("read", "rename", ...).
const char* operation_name(Operation operation);
#endif

// The descriptor of no file: what a failed open gives.
inline constexpr int NO_FILE = -1;

// What a file is, as far as a run cares.
enum class FileKind { MISSING, REGULAR, LINK, DIRECTORY, OTHER };

// What a file's POSIX access ACL adds to its permission bits. With such an ACL the group bits are
// the ACL's mask, the most that its named entries and the owning group get, and no longer the
// owning group's own rights.
struct AccessList {
  static constexpr std::size_t MOST_NAMED = 32;      // named entries carried over; more are not
  static constexpr std::uint16_t NAMED_USER = 0x02;  // the tags of named entries
  static constexpr std::uint16_t NAMED_GROUP = 0x08;
  static constexpr std::size_t ENTRY_SIZE =
      8;                        // as stored: tag, permissions (16 bits each), id (32 bits)
  bool extended = false;        // the file has an access ACL beyond its permission bits
  bool complete = true;         // false: its named entries could not all be read
  std::size_t named_count = 0;  // named user and group entries, in stored order
  unsigned char named[MOST_NAMED * ENTRY_SIZE] = {};  // their stored bytes, little-endian
  unsigned group_permissions = 7;                     // the owning group's own entry, 0 to 7
};

struct FileStatus {
  FileKind kind = FileKind::MISSING;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // modification time, nanoseconds since the epoch
  std::int64_t changed_ns = 0;   // status-change time, which no program can set back
  unsigned mode = 0;             // permission bits, 0 to 07777
  unsigned long owner = 0;
  unsigned long group = 0;
  unsigned long links = 1;    // names the file has
  std::uint64_t device = 0;   // device and file number (on Windows volume and file index):
  std::uint64_t file_id = 0;  // two names with the same pair are the same file
  AccessList access;          // told by status_of alone; empty from the lookups by name
};

// The rights, 0 to 7, that file grants the members of group by its entry for them: its own group's
// entry, a named entry for group (under an ACL's mask), or, for a group that neither names,
// everyone's; 0 for a group that its ACL may name among entries that could not be read.
unsigned rights_of_group(const FileStatus& file, unsigned long group);

// A device or file number that the system does not tell (on Windows, of a standard stream whose
// handle does not say which file it is): same_file takes it for any.
inline constexpr std::uint64_t UNTOLD = ~std::uint64_t{0};

// True when a and b are the same file on disk, or cannot be told apart (UNTOLD).
bool same_file(const FileStatus& a, const FileStatus& b);

// True when the two looks at one file show no change between them, as far as its status tells:
// the same size, modification time and status-change time (a rewrite that restores the
// modification time, a new mode or a new link still moves the last).
bool unchanged(const FileStatus& a, const FileStatus& b);

// Status of the file open on fd; false on failure.
bool status_of(int fd, FileStatus& status);

// Status of the file that name names, following links when follow_links; kind MISSING when there is
// none (then true); false on any other failure.
bool status_of_name(const char* name, bool follow_links, FileStatus& status);

// Status of standard descriptor number (0, 1 or 2), and status of name as status_of_name gives
// it; false when it cannot be told. Not seam operations: the run only compares the standard
// descriptors with its own files.
bool status_of_standard_stream(int number, FileStatus& status);
bool status_of_name_for_comparison(const char* name, bool follow_links, FileStatus& status);

// Opens an existing file for reading and writing, following links. The open never blocks (a FIFO)
// and never makes the file a controlling terminal. NO_FILE on failure.
int open_read_write(const char* name);

// How resolve_name ended.
enum class Resolution {
  FOUND,          // a file of any kind but a link is at the place
  MISSING,        // nothing is at the place; a file could be made there
  NO_PLACE,       // a directory on the way is missing or is no directory
  REFUSED,        // a link on the way belongs to another user (neither this caller nor root)
  REFUSED_PLACE,  // a link of this caller or root lies where another user may have moved it
  FAILED,  // the system denied or failed the way (no search permission, a chain of links too long)
};

// The place that a name leads to: the directory that holds its last element, held open, and the
// element's name there.
struct ResolvedName {
  Resolution resolution = Resolution::FAILED;
  int directory = NO_FILE;     // held for FOUND and MISSING; the caller closes it (NO_FILE where
                               // names serve: on Windows)
  std::string leaf;            // the element's name in directory; where names serve, the whole path
  std::string directory_path;  // where names serve, the directory part of leaf; otherwise empty
  bool through_link = false;   // the last element was reached by following a link
};

// Follows name from the directory held as start (named start_path, empty for the current one,
// where names serve) element by element and link by link, as the kernel would for this caller,
// but for links that someone else may have put in place, whatever the system's own link
// protection says: a link is followed only when this caller or root owns it and the directory
// that holds it belongs to this caller or root and is either written by nobody else or sticky.
// Every directory on the way is opened without following a link, so that no name is looked up
// twice.
ResolvedName resolve_name(int start, const std::string& start_path, const std::string& name);

// Holds the directory at leaf in the directory held as directory, not following a link there, in
// held; false on failure. Where names serve, nothing is held (held is NO_FILE) and it is true;
// it passes the seam there too, so that a run's operations come in the same order on every system.
bool hold_directory_at(int directory, const char* leaf, int& held);

// Status of the directory held as held, or, where names serve, of the one named path (empty: the
// current one); false on failure.
bool status_of_directory(int held, const std::string& path, FileStatus& status);

// Status of leaf in the directory held as directory (where names serve, leaf is the path), a link
// there not followed; kind MISSING when there is none (then true); false on any other failure.
bool status_at(int directory, const char* leaf, FileStatus& status);

// Opens the existing file leaf of the directory held as directory for reading and writing, not
// following a link there. The open never blocks (a FIFO) and never makes the file a controlling
// terminal. NO_FILE on failure.
int open_read_write_at(int directory, const char* leaf);

// Opens leaf of the directory held as directory for reading and writing, creating it empty with
// the permission bits mode (less the umask) when it is missing (then created is true), without
// emptying it and without following a link there (a link makes the open fail). NO_FILE on failure.
int open_or_create_at(int directory, const char* leaf, unsigned mode, bool& created);

// True when this caller may create files in the directory held as held (where names serve, the
// one named path), as far as the system tells without leaving one (on Windows, where only a
// creation tells, a file that is deleted with its close is made there and closed at once). Not a
// seam operation: the creation itself is checked where it happens.
bool may_create_in(int held, const std::string& path);

// True when another program holds the file leaf of the directory held as directory (where names
// serve, leaf is the path) open, so that it cannot be replaced now: on Windows an open for
// deletion that shares nothing fails with a sharing violation. Elsewhere an open file can be
// replaced, and this is always false. Not a seam operation: the replacement itself is checked.
#ifdef _WIN32
bool held_by_another_program(int directory, const char* leaf);
#else
inline bool held_by_another_program(int, const char*) { return false; }
#endif

// True when the file open on fd lies on one of the kernel's own file systems (proc, sysfs, cgroup,
// debugfs, ...): its files are views of the running system, and writing them acts on it. Also true
// when the file system cannot be told: such a file is not taken for data. Not a seam operation:
// a failure gives the refusal, the safe answer, and the run says why in the refusal's own words.
bool on_kernel_file_system(int fd);

// As on_kernel_file_system, for leaf of the directory held as directory, a link there not
// followed, told without opening the file for reading or writing; false when leaf cannot be
// reached (the open that follows says why). Not a seam operation, as on_kernel_file_system.
bool on_kernel_file_system_at(int directory, const char* leaf);

// True when this process owns the file.
bool owned_by_caller(const FileStatus& file);

// True when file lies in a sticky directory that everyone may write to and belongs to neither this
// caller nor the directory's owner: a file that another user put there for this caller to use.
bool foreign_in_shared_directory(const FileStatus& file, const FileStatus& directory);

// True when the last failure of this thread was the lack of a free descriptor.
bool out_of_descriptors();

// The number of the last failure of this thread, as the system gives it (errno; on Windows the
// last error of the system, or errno where the C runtime failed); 0 when there is none.
int last_system_error();
// Makes error, as last_system_error gave it on another thread, the last failure of this one.
void set_last_system_error(int error);

// The system's text for error, as the C locale gives it (strerror; FormatMessage in English on
// Windows), without a line end; stored in text (capacity bytes, zero-terminated).
void describe_system_error(int error, char* text, std::size_t capacity);

// Takes the exclusive lock on the whole file open on fd, waiting for it at most patience_ms
// milliseconds (by repeated tries: no signal is involved) or, with a negative patience, as long as
// it takes; false with busy set when another process still holds it then, false without it on
// failure. The lock goes with unlock_exclusive, the descriptor's close or the process's end.
bool lock_exclusive(int fd, int patience_ms, bool& busy);
// Not a seam operation: a lock that would not go goes with the descriptor's close, which follows.
void unlock_exclusive(int fd);

// Takes a write lock on the whole file open on fd that other processes take the same way (on POSIX
// a lock of the open file that conflicts with record locks, which no lock taken with
// lock_exclusive waits for or blocks, so that two locks of each kind never wait on each other),
// waiting as lock_exclusive does; it lasts until the descriptor's close. Where the system has no
// such lock, it does nothing.
bool lock_for_update(int fd, int patience_ms, bool& busy);

enum class Transfer { DONE, FAILED, ENDED };  // ENDED: the file ends before the last byte asked for

// Reads exactly length bytes at offset into buffer.
Transfer read_at(int fd, std::int64_t offset, void* buffer, std::size_t length);

// Writes exactly length bytes from buffer at offset; false on any failure or short write.
bool write_at(int fd, std::int64_t offset, const void* buffer, std::size_t length);

// Writes length bytes at the file's end as it is at the moment of writing, by one write where the
// system can. Stores where the bytes began and how many went out, also after a failure; false when
// not all of them went out.
bool append_at_end(int fd, const void* buffer, std::size_t length, std::int64_t& written_at,
                   std::size_t& written);

// Cuts or extends the file open on fd to length bytes; false on failure.
bool truncate_file(int fd, std::int64_t length);

// Gives back the disk space and the cached pages of bytes [offset, offset + length) of the file
// open on fd, which read as zeros afterwards; its length stays. False where the system or the file
// system cannot, and on failure: the bytes may then stay as they were.
bool discard_range(int fd, std::int64_t offset, std::int64_t length);

// Closes fd; false when the close reported an error. The descriptor is gone either way.
bool close_file(int fd);

// Reports a write to the file open on fd that the file system accepted and failed later (some
// report that only at a close): closes fd and puts another descriptor of the same open file, with
// its lock, in its place. False on such a failure or when no descriptor is left.
bool check_delayed_writes(int& fd);

// A descriptor held in reserve, so that check_delayed_writes finds one free when it is let go: a
// copy of standard input, in reserve; false when none is left. Where a check needs no descriptor of
// its own (Windows), nothing is held (reserve is NO_FILE) and it is true. Not a seam operation:
// its one failure is a process out of descriptors, which the tests make by lowering the limit of
// open files.
bool reserve_descriptor(int& reserve);

// Closes fd, if open, without a report: for an owner letting go of a file whose transfers were all
// checked. Not a seam operation.
void release_file(int fd);

// A descriptor of its own for reading the regular file open on fd (on Linux: the same file opened
// again through /proc, with an open file, a position and a count of references of its own, so
// that threads that read through descriptors of their own do not contend for one); NO_FILE where
// the system has no such opening, the file cannot be read, or the file opened is another. Not a
// seam operation: a caller without it reads through fd, and nothing else depends on it.
int open_again_for_reading(int fd);

// Holds directory (empty: the current one) open in held, so that names in it stay reachable when
// it is moved or renamed: the functions below that take a held directory use it instead of the
// path. False when it cannot be held. Where names serve (Windows), nothing is held (held is
// NO_FILE) and it is true; it passes the seam there too, as hold_directory_at does.
bool hold_directory(const std::string& directory, int& held);

// Creates a new, private, empty file for writing in directory (held as held, or named by directory:
// empty for the current one, otherwise ending with a separator) under a fresh name; its path is
// stored in name_buffer (capacity bytes, zero-terminated). NO_FILE when none can be created or the
// name does not fit.
int create_temp_file(int held, const std::string& directory, char* name_buffer,
                     std::size_t capacity);

// Creates a new file for reading and writing in the current directory that only this process
// reaches: unnamed where the system has such files, otherwise of mode 0600 under a fresh name that
// POSIX systems remove right after the creation (name_buffer then holds "") and Windows when the
// file is closed or the process ends (name_buffer then holds the name: capacity bytes,
// zero-terminated; on POSIX too, where the removal failed). NO_FILE when none can be created.
int create_private_file(char* name_buffer, std::size_t capacity);

// Creates a new, private (0600), empty file for writing in the directory held as held that has
// no name yet, so that no death of the process can leave it behind. NO_FILE where the system or
// the file system has no such files (then unnamed is false: create_temp_file serves) and on any
// other failure (then unnamed is true).
int create_unnamed_file(int held, bool& unnamed);

// Gives the unnamed file open on fd a fresh name in the directory held as held, stored in
// name_buffer (capacity bytes, zero-terminated): only for the rename that puts it in place. False
// on failure.
bool name_unnamed_file(int fd, int held, char* name_buffer, std::size_t capacity);

#ifdef KALMUR_FAULT_SEAM
// Test seam: name_unnamed_file links through /proc from now on, as where linking the descriptor
// by itself needs a privilege that the caller lacks (kernels before 6.10).
void link_unnamed_files_through_proc();

// Test seam: false makes create_private_file and create_unnamed_file name their files, as where
// the system has no unnamed ones.
void allow_unnamed_files(bool allowed);

// Test seam: false makes create_private_file alone name its files.
void allow_unnamed_private_files(bool allowed);
#endif

// Gives the file open on fd the owner and group of earlier, as far as this process may set them and
// as far as they may read input (its owner and group, or everyone), and earlier's permission bits
// limited to input's; the set-id bits are never carried over, and group bits only with the group
// itself. The access ACL follows input's, as set_mode gives it. Not a seam operation: the file is
// made private (0600), and each change here only carries what may be carried, so that a failure
// leaves it narrower than asked, never wider.
void copy_owner_and_mode(int fd, const FileStatus& earlier, const FileStatus& input);

// Gives the file open on fd the permission bits of any newly created file (0666 less the umask)
// limited to input's, and input's group where this process may set it; without it the group gets
// no more than everyone else. The access ACL follows input's, as set_mode gives it. Not a seam
// operation, as copy_owner_and_mode.
void set_new_file_mode(int fd, const FileStatus& input);

// Sets the permission bits of the file open on fd to mode and its access ACL to input's named
// entries under a mask of mode's group bits, the owning group limited to its own entry in input's
// ACL where the file has input's group; without named entries in input (or where the file system
// takes no ACL) the file keeps none, an inherited one included, and its group bits are the owning
// group's rights. The file must not grant more than mode when this is called: nothing is wider
// than the end result at any moment. False on failure.
bool set_mode(int fd, unsigned mode, const FileStatus& input);

// Writes the data of the file open on fd through to the disk, so that a crash afterwards finds
// every byte; false on failure (a write that the file system failed late shows here as well).
bool flush_to_disk(int fd);

// Writes the directory held as held (where names serve: the one that holds name) through to the
// disk, so that a rename in it survives a crash; where the directory cannot be opened for that,
// the whole file system that holds name is written through. False when neither works; the run
// only says so, as the output is in place by then.
bool flush_directory(int held, const char* name);

// Renames from to to, both in the directory held as held (or NO_FILE: as the paths say), replacing
// a file that to names; false on failure.
bool rename_replacing(int held, const char* from, const char* to);

// Removes the file name of the directory held as held (or NO_FILE: as the path says); false on
// failure. Safe inside a signal handler. Not a seam operation: it takes away what a run leaves
// (its unfinished output when it stops, the name of its merge storage), and a failure there has
// nothing left to stop.
bool remove_file(int held, const char* name);

// Index one past the last path separator of name, where its last element begins (0 when none).
std::size_t file_name_start(const std::string& name);

// True when a and b are the same name of a path element: letter case counts only where file
// systems tell it apart.
bool names_equal(const std::string& a, const std::string& b);

// True where file systems ignore letter case, so that a whole path may be upper-cased.
inline constexpr bool NAMES_IGNORE_CASE =
#ifdef _WIN32
    true;
#else
    false;
#endif

// True where the system drops trailing spaces and dots from a name's last element when it opens
// it (Windows), so that "DATA " names the file DATA.
inline constexpr bool NAMES_DROP_TRAILING_SPACES =
#ifdef _WIN32
    true;
#else
    false;
#endif

// A memory block of size bytes, or nullptr; release_block frees it.
void* allocate_block(std::size_t size);
void release_block(void* block);

#ifdef KALMUR_FAULT_SEAM
// Test seam: makes the operation with the 1-based number operation fail; with short_transfer a
// read, write or copy moves part of its bytes before it fails. 0 turns fault injection off.
void inject_fault(unsigned long operation, bool short_transfer);

// Number of seam operations done so far in this process.
unsigned long operations_done();

// Test seam: the most bytes that the blocks of allocate_block held at once since the last call
// (the first: since the start); the next call counts from the bytes held now.
std::size_t take_most_block_bytes();

// Test seam: hook runs with the 1-based number and the kind of every seam operation before the
// operation; nullptr for none. Lets a test pause a run at a chosen point or trace its operations.
void set_operation_hook(void (*hook)(unsigned long number, Operation operation));

// Test seam: the kind of the operation that inject_fault failed; false when none failed.
bool failed_operation(Operation& operation);
#endif

}  // namespace kalmur::platform
