/*
 * Runs the program's file operations and memory allocation through a numbered checkpoint,
 * fault_here, before handing each over to the bare call in namespace system. Under
 * KALMUR_FAULT_SEAM each passage raises one shared counter, and a test picks a number to make that
 * one step fail; adding, dropping or moving a passage therefore shifts the numbers of later steps.
 * read_at, write_at and append_at_end go on after partial transfers until the whole length is
 * through or a piece fails. Allocation has two layouts, chosen by the same macro, so a block from
 * allocate_block must go back through release_block.
 */
#include "platform/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ascii.h"
#include "platform/seam.h"
#include "platform/system_calls.h"

namespace kalmur::platform {

#ifdef KALMUR_FAULT_SEAM
// Without a default in the switch, a compiler that warns about unhandled enumerators can point out
// a new Operation that has no name here; "?" answers a value outside the enumeration.
const char* operation_name(Operation operation) {
  switch (operation) {
    case Operation::STATUS: return "status";
    case Operation::RESOLVE: return "resolve";
    case Operation::HOLD: return "hold";
    case Operation::OPEN: return "open";
    case Operation::CREATE: return "create";
    case Operation::LOCK: return "lock";
    case Operation::READ: return "read";
    case Operation::WRITE: return "write";
    case Operation::APPEND: return "append";
    case Operation::POSITION: return "position";
    case Operation::TRUNCATE: return "truncate";
    case Operation::SET_MODE: return "set-mode";
    case Operation::SPLICE_IN: return "splice-in";
    case Operation::SPLICE_OUT: return "splice-out";
    case Operation::CLOSE: return "close";
    case Operation::LATE_WRITE: return "late-write";
    case Operation::FLUSH: return "flush";
    case Operation::WRITEBACK: return "writeback";
    case Operation::NAME: return "name";
    case Operation::RENAME: return "rename";
    case Operation::FLUSH_DIRECTORY: return "flush-directory";
    case Operation::DISCARD: return "discard";
    case Operation::ALLOCATE: return "allocate";
  }
  return "?";
}
#endif

#ifdef KALMUR_FAULT_SEAM
namespace {

// Atomic: a test may let workers start threads of their own, and their reads pass the seam.
std::atomic<unsigned long> operation_counter{0};
// The number of the operation to fail, counted from 1; 0 means none. This and the variables below
// are not atomic, so they must be set while no other thread passes the seam.
unsigned long failing_operation = 0;
bool failing_short = false;
bool failed = false;
Operation failed_kind = Operation::STATUS;
void (*operation_hook)(unsigned long, Operation) = nullptr;

}  // namespace

// With failing_operation 3, the third passage fails and the fourth goes through again: a fault
// strikes once, because the counter only rises. The hook runs on the calling thread and before the
// number is compared, so a hook can still call inject_fault for the very operation it is told
// about.
bool fault_here(Operation operation) {
  const unsigned long number = ++operation_counter;
  if (operation_hook != nullptr) operation_hook(number, operation);
  if (failing_operation == 0 || number != failing_operation) return false;
  failed = true;
  failed_kind = operation;
  // A failure as a disk would report it, so that no earlier error number tells another story.
  errno = EIO;
  return true;
}

// How much of a failing transfer still goes through: 10 bytes become 5 for a short fault, and 1
// byte becomes 0, which callers treat as no transfer at all.
std::size_t short_length(std::size_t length) { return failing_short ? length / 2 : 0; }

// Neither the counter nor the record of an earlier fault is reset here. The number counts from the
// start of the process, so failing the next operation takes operations_done() + 1.
void inject_fault(unsigned long operation, bool short_transfer) {
  failing_operation = operation;
  failing_short = short_transfer;
}

unsigned long operations_done() { return operation_counter.load(); }

void set_operation_hook(void (*hook)(unsigned long number, Operation operation)) {
  operation_hook = hook;
}

// The kind is written even when no fault has struck and is then merely the initial STATUS, so the
// return value must be looked at first.
bool failed_operation(Operation& operation) {
  operation = failed_kind;
  return failed;
}
#endif

// A device or file number that the system did not tell (UNTOLD) matches any other. Devices 5 and
// UNTOLD with equal file numbers count as the same file; devices 5 and 6 do not. Two missing files
// are not the same file.
bool same_file(const FileStatus& a, const FileStatus& b) {
  const auto told_apart = [](std::uint64_t x, std::uint64_t y) {
    return x != y && x != UNTOLD && y != UNTOLD;
  };
  return a.kind != FileKind::MISSING && b.kind != FileKind::MISSING &&
         !told_apart(a.device, b.device) && !told_apart(a.file_id, b.file_id);
}

// Compares size and times only, not identity: a rewrite of equal length shows up through the times
// alone, and two different files could agree in all three.
bool unchanged(const FileStatus& a, const FileStatus& b) {
  return a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

// The operations below pass the fault seam here, in the same order on every system, and leave
// only the bare system calls (system_calls.h) to file_io_posix.cpp and file_io_windows.cpp.

bool status_of(int fd, FileStatus& status) {
  // A failure made here leaves status as the caller passed it, so its contents mean nothing after
  // false.
  if (fault_here(Operation::STATUS)) return false;
  return system::status_of(fd, status);
}

bool status_of_name(const char* name, bool follow_links, FileStatus& status) {
  if (fault_here(Operation::STATUS)) return false;
  return system::status_of_name(name, follow_links, status);
}

int open_read_write(const char* name) {
  if (fault_here(Operation::OPEN)) return NO_FILE;
  return system::open_read_write(name);
}

ResolvedName resolve_name(int start, const std::string& start_path, const std::string& name) {
  // A failure is told by a default-constructed ResolvedName, as there is no separate flag.
  if (fault_here(Operation::RESOLVE)) return ResolvedName{};
  return system::resolve_name(start, start_path, name);
}

bool hold_directory(const std::string& directory, int& held) {
  // Set before the seam is asked, so that an injected failure cannot leave an old descriptor in
  // held for the caller to use or close.
  held = NO_FILE;
  if (fault_here(Operation::HOLD)) return false;
  return system::hold_directory(directory, held);
}

bool hold_directory_at(int directory, const char* leaf, int& held) {
  held = NO_FILE;
  if (fault_here(Operation::HOLD)) return false;
  return system::hold_directory_at(directory, leaf, held);
}

bool status_of_directory(int held, const std::string& path, FileStatus& status) {
  if (fault_here(Operation::STATUS)) return false;
  return system::status_of_directory(held, path, status);
}

bool status_at(int directory, const char* leaf, FileStatus& status) {
  if (fault_here(Operation::STATUS)) return false;
  return system::status_at(directory, leaf, status);
}

int open_read_write_at(int directory, const char* leaf) {
  if (fault_here(Operation::OPEN)) return NO_FILE;
  return system::open_read_write_at(directory, leaf);
}

int open_or_create_at(int directory, const char* leaf, unsigned mode, bool& created) {
  // Cleared first, so that a failure at the seam does not leave a stale true that would claim a
  // new file was made.
  created = false;
  if (fault_here(Operation::CREATE)) return NO_FILE;
  return system::open_or_create_at(directory, leaf, mode, created);
}

bool lock_exclusive(int fd, int patience_ms, bool& busy) {
  // An injected failure returns false with busy false, which sets it apart from a lock that
  // someone else holds.
  busy = false;
  if (fault_here(Operation::LOCK)) return false;
  return system::lock_exclusive(fd, patience_ms, busy);
}

bool lock_for_update(int fd, int patience_ms, bool& busy) {
  busy = false;
  if (fault_here(Operation::LOCK)) return false;
  return system::lock_for_update(fd, patience_ms, busy);
}

// DONE means that all length bytes arrived. If 100 are asked for and the pieces bring 60 and then
// 0, the result is ENDED: the 60 bytes lie in the buffer, but their count is not reported. A
// length of 0 is DONE without a system call.
Transfer read_at(int fd, std::int64_t offset, void* buffer, std::size_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  if (fault_here(Operation::READ)) {
    // A short fault fills half of the buffer and still reports FAILED, as a read that breaks off
    // midway would; callers must not count on an untouched buffer after a failure.
    const std::size_t part = short_length(length);
    if (part > 0) static_cast<void>(system::read_piece(fd, offset, bytes, part));
    return Transfer::FAILED;
  }
  std::size_t done = 0;
  while (done < length) {
    const std::int64_t got = system::read_piece(fd, offset + static_cast<std::int64_t>(done),
                                                bytes + done, length - done);
    if (got < 0) return Transfer::FAILED;
    if (got == 0) return Transfer::ENDED;
    done += static_cast<std::size_t>(got);
  }
  return Transfer::DONE;
}

// After false, a first part of the bytes may already be in the file, and how much is not reported;
// append_at_end is the one that tells it.
bool write_at(int fd, std::int64_t offset, const void* buffer, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  if (fault_here(Operation::WRITE)) {
    const std::size_t part = short_length(length);
    if (part > 0) static_cast<void>(system::write_piece(fd, offset, bytes, part));
    return false;
  }
  std::size_t done = 0;
  while (done < length) {
    const std::int64_t put = system::write_piece(fd, offset + static_cast<std::int64_t>(done),
                                                 bytes + done, length - done);
    // A piece of 0 bytes counts as a failure too: done would not grow, and the loop could run
    // forever.
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// On failure, written and written_at still tell how many bytes reached the file and where they
// begin, or -1 where that is unknown, so the caller can deal with a partial append. An empty
// append returns false, since no piece is written that could give a position.
bool append_at_end(int fd, const void* buffer, std::size_t length, std::int64_t& written_at,
                   std::size_t& written) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  written = 0;
  written_at = -1;
  int saved_mode = 0;
  // The append is one seam operation, the write below: the mode's change and the look at the size
  // around it fail as the write's own failure would, which the walk makes.
  if (!system::enter_append_mode(fd, saved_mode)) return false;
  // The size before the write tells where the bytes went should the position query fail.
  FileStatus before;
  const bool size_known = system::status_of(fd, before);
  const bool faulty = fault_here(Operation::APPEND);
  // With a short fault, 10 bytes become 5: these are really appended and reported in written,
  // while complete is false from the start, so the result is false all the same.
  const std::size_t allowed = faulty ? short_length(length) : length;
  bool complete = !faulty;
  while (written < allowed) {
    const std::int64_t put = system::append_piece(fd, bytes + written, allowed - written);
    if (put <= 0) {
      // Leaves the loop rather than the function, so that leave_append_mode below still puts the
      // saved mode back.
      complete = false;
      break;
    }
    // Only the first piece is located, as written_at is the start of the whole append. A position
    // of 150 after a piece of 50 bytes gives 100.
    if (written == 0) {
      // The position stands behind the bytes just written.
      const std::int64_t end = fault_here(Operation::POSITION) ? -1 : system::position_of(fd);
      written_at = end < 0 ? -1 : end - put;
      if (end < 0) {
        // Where nothing else was appended meanwhile, they went at the size seen before.
        complete = false;
        FileStatus after;
        // With 100 bytes before, a piece of 50 and 150 after, the piece must start at 100. A size
        // of 170 means that someone else appended as well, and written_at stays -1. The call
        // returns false in either case, though the remaining bytes are still written.
        if (size_known && system::status_of(fd, after) && after.size == before.size + put) {
          written_at = before.size;
        }
      }
    }
    written += static_cast<std::size_t>(put);
  }
  system::leave_append_mode(fd, saved_mode);
  return complete && written == length && written_at >= 0;
}

bool truncate_file(int fd, std::int64_t length) {
  if (fault_here(Operation::TRUNCATE)) return false;
  return system::truncate_file(fd, length);
}

bool discard_range(int fd, std::int64_t offset, std::int64_t length) {
  if (fault_here(Operation::DISCARD)) return false;
  return system::discard_range(fd, offset, length);
}

bool close_file(int fd) {
  // A negative descriptor counts as closed and takes no operation number, so cleanup code may pass
  // one without shifting the numbering.
  if (fd < 0) return true;
  // A close that the seam fails still closes: the descriptor is gone either way.
  const bool faulty = fault_here(Operation::CLOSE);
  const bool closed = system::close_file(fd);
  return closed && !faulty;
}

// fd is a reference that the system call may change, so the caller must go on with the value it
// holds afterwards; an injected failure leaves it alone.
bool check_delayed_writes(int& fd) {
  if (fault_here(Operation::LATE_WRITE)) return false;
  return system::check_delayed_writes(fd);
}

int create_temp_file(int held, const std::string& directory, char* name_buffer,
                     std::size_t capacity) {
  // Here name_buffer is left untouched by an injected failure, unlike in create_private_file,
  // which empties it first.
  if (fault_here(Operation::CREATE)) return NO_FILE;
  return system::create_temp_file(held, directory, name_buffer, capacity);
}

namespace {

// False (allow_unnamed_files) makes the layer act as where the system has no unnamed files;
// false private_unnamed_allowed (allow_unnamed_private_files) does so for private files alone.
#ifdef KALMUR_FAULT_SEAM
bool unnamed_files_allowed = true;
bool private_unnamed_allowed = true;
#else
// As constants, these let the compiler drop the tests on them below when the seam is not built in.
constexpr bool unnamed_files_allowed = true;
constexpr bool private_unnamed_allowed = true;
#endif

}  // namespace

// A valid descriptor with an empty name_buffer means a file without a name; otherwise the buffer
// holds the name of the file made. A capacity of 0 is refused at once, as not even the terminating
// zero would fit.
int create_private_file(char* name_buffer, std::size_t capacity) {
  if (capacity == 0) return NO_FILE;
  name_buffer[0] = 0;
  if (system::has_unnamed_files() && unnamed_files_allowed && private_unnamed_allowed) {
    if (fault_here(Operation::CREATE)) return NO_FILE;
    const int fd = system::create_unnamed_private_file();
    if (fd != NO_FILE) return fd;
    // A file system without unnamed files: a named one instead.
  }
  // The fallback passes the seam a second time, so one call can take two operation numbers. A
  // fault at the first passage returns there and does not lead to a named file.
  if (fault_here(Operation::CREATE)) return NO_FILE;
  const int fd = system::create_named_private_file(name_buffer, capacity);
  // Wipes whatever the attempt left in the buffer, so that the caller does not take it for the
  // name of an existing file.
  if (fd == NO_FILE) name_buffer[0] = 0;
  return fd;
}

// NO_FILE has two meanings, told apart by unnamed: false says that unnamed files are not to be had
// and a named one may serve instead, true that the creation itself failed.
int create_unnamed_file(int held, bool& unnamed) {
  unnamed = false;
  if (!system::has_unnamed_files() || !unnamed_files_allowed) return NO_FILE;
  // A failure of the creation itself is no lack of unnamed files: no named one is made instead.
  if (fault_here(Operation::CREATE)) {
    unnamed = true;
    return NO_FILE;
  }
  return system::create_unnamed_file(held, unnamed);
}

bool name_unnamed_file(int fd, int held, char* name_buffer, std::size_t capacity) {
  if (fault_here(Operation::NAME)) return false;
  return system::name_unnamed_file(fd, held, name_buffer, capacity);
}

#ifdef KALMUR_FAULT_SEAM
void allow_unnamed_files(bool allowed) { unnamed_files_allowed = allowed; }
void allow_unnamed_private_files(bool allowed) { private_unnamed_allowed = allowed; }
#endif

// Works out the read, write and execute bits that a group has on the file. The mode's group bits
// act as the mask of the access list: with mode 0640 the mask is 4, so an entry granting 6 yields
// 4. The owning group is answered first, then the first matching named entry, then the bits for
// others.
unsigned rights_of_group(const FileStatus& file, unsigned long group) {
  const unsigned mask = (file.mode >> 3) & 7;
  if (group == file.group) return mask & file.access.group_permissions;
  const AccessList& access = file.access;
  for (std::size_t i = 0; i < access.named_count; ++i) {
    const unsigned char* entry = access.named + i * AccessList::ENTRY_SIZE;
    // The fields are put together byte by byte, lowest first, so neither the machine's byte order
    // nor the entry's alignment matters. Id bytes 0xE8, 0x03, 0, 0 give 1000.
    const unsigned tag = entry[0] | unsigned{entry[1]} << 8;
    const std::uint32_t id = entry[4] | std::uint32_t{entry[5]} << 8 |
                             std::uint32_t{entry[6]} << 16 | std::uint32_t{entry[7]} << 24;
    if (tag == AccessList::NAMED_GROUP && id == group) return mask & entry[2] & 7;
  }
  // An entry for this group might be among those not held, and might grant less than the bits for
  // others; no rights is the answer that cannot overstate.
  if (!access.complete) return 0;
  return file.mode & 7;
}

bool set_mode(int fd, unsigned mode, const FileStatus& input) {
  if (fault_here(Operation::SET_MODE)) return false;
  return system::set_mode(fd, mode, input);
}

bool flush_to_disk(int fd) {
  if (fault_here(Operation::FLUSH)) return false;
  return system::flush_to_disk(fd);
}

bool flush_directory(int held, const char* name) {
  if (fault_here(Operation::FLUSH_DIRECTORY)) return false;
  return system::flush_directory(held, name);
}

bool rename_replacing(int held, const char* from, const char* to) {
  if (fault_here(Operation::RENAME)) return false;
  return system::rename_replacing(held, from, to);
}

bool names_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Folding goes byte by byte and keeps the length, which is why differing sizes could be turned
    // away above. "Data" equals "DATA" only where NAMES_IGNORE_CASE is set.
    if (NAMES_IGNORE_CASE) {
      x = ascii_upper(x);
      y = ascii_upper(y);
    }
    if (x != y) return false;
  }
  return true;
}

#ifdef KALMUR_FAULT_SEAM
namespace {

// Where the fault seam is compiled in, every block begins behind a header that holds its size, so
// that a test can tell how many bytes the blocks hold at once.
inline constexpr std::size_t BLOCK_HEADER = alignof(std::max_align_t);
// Both counts hold the sizes asked for, without headers. They are plain variables, so in such a
// build blocks must be taken and released by one thread at a time.
std::size_t block_bytes_held = 0;
std::size_t block_bytes_most = 0;

}  // namespace

std::size_t take_most_block_bytes() {
  const std::size_t most = block_bytes_most;
  // The next peak starts from what is still held, not from 0: with 30 bytes held and a peak of
  // 100, this call returns 100 and the next one at least 30.
  block_bytes_most = block_bytes_held;
  return most;
}
#endif

void* allocate_block(std::size_t size) {
  if (fault_here(Operation::ALLOCATE)) return nullptr;
#ifdef KALMUR_FAULT_SEAM
  // The header is as long as the strictest basic alignment, so the address behind it is aligned as
  // well as malloc's own. With a header of 16 bytes, a request for 100 takes 116.
  auto* header = static_cast<unsigned char*>(std::malloc(BLOCK_HEADER + size));
  if (header == nullptr) return nullptr;
  std::memcpy(header, &size, sizeof size);
  block_bytes_held += size;
  block_bytes_most = std::max(block_bytes_most, block_bytes_held);
  void* block = header + BLOCK_HEADER;
#else
  // malloc(0) may return null, which the caller would take for a lack of memory, so one byte is
  // asked for instead. In the other branch the header already makes the request larger than 0.
  void* block = std::malloc(size == 0 ? 1 : size);
#endif
  // The advice is given for the caller's part of the block and its result is not looked at: the
  // block is returned either way.
  if (block != nullptr) system::advise_large_block(block, size);
  return block;
}

void release_block(void* block) {
#ifdef KALMUR_FAULT_SEAM
  // Null must be turned away before the step back to the header; without the seam, free accepts it
  // as it is.
  if (block == nullptr) return;
  unsigned char* header = static_cast<unsigned char*>(block) - BLOCK_HEADER;
  std::size_t size = 0;
  std::memcpy(&size, header, sizeof size);
  block_bytes_held -= size;
  // free needs the address that malloc returned, which is the header's and not the one the caller
  // was given.
  block = header;
#endif
  std::free(block);
}

}  // namespace kalmur::platform
