/*
 * Ties the run's file work to the platform layer: a failed call on a file becomes a stop with a
 * message, except in the plain try_ forms, which hand the result back. A name becomes an open file
 * in steps: hold_directory_of_or_stop holds the directory part, and open_input_or_stop resolves
 * the last element inside it through find_place, checks what lies there and opens it. The status
 * it stores in opened is what check_input_still_named_or_stop later compares the name with.
 * Descriptors travel in File objects, where platform::NO_FILE marks one that holds none.
 */
#include "io/checked_file.h"

#include <cerrno>
#include <utility>

#include "platform/console.h"

namespace kalmur {

// The source is left with NO_FILE, so its destructor cannot close the descriptor that now belongs
// to this object.
File::File(File&& other) noexcept
    : fd(std::exchange(other.fd, platform::NO_FILE)), name(std::move(other.name)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test, moving a File onto itself would close its descriptor and then put the
  // closed number back into fd.
  if (this != &other) {
    platform::release_file(fd);
    fd = std::exchange(other.fd, platform::NO_FILE);
    name = std::move(other.name);
  }
  return *this;
}

File::~File() { platform::release_file(fd); }

namespace {

// Stops the run for a failed open or look, with the system's reason: a lack of descriptors is said
// as such, whatever the file.
[[noreturn]] void stop_on_failed_open(MessageNumber number, const std::string& name) {
  // The reason is taken before out_of_descriptors is called, so that it still describes the
  // failure that brought the run here.
  const StopReason reason = system_reason();
  if (platform::out_of_descriptors()) stop_run(MSG_TOO_MANY_FILES, name, reason);
  stop_run(number, name, reason);
}

// Stops the run for a name that find_place did not follow to a file: a refused link is said as
// such, anything else with the system's reason.
[[noreturn]] void stop_on_unresolved(MessageNumber number, const std::string& name,
                                     platform::Resolution found) {
  if (found == platform::Resolution::REFUSED) {
    stop_run(number, name, refused(MSG_REASON_FOREIGN_LINK));
  }
  if (found == platform::Resolution::REFUSED_PLACE) {
    stop_run(number, name, refused(MSG_REASON_LINK_IN_SHARED));
  }
  // Results other than the two refusals are reported with the system's error, so this has to be
  // called directly after find_place, before another system call can overwrite that error.
  stop_on_failed_open(number, name);
}

}  // namespace

File hold_current_directory_or_stop() {
  File here{platform::hold_directory(""), ""};
  // NO_FILE is a failure only where the platform holds directories; elsewhere the File goes back
  // without a descriptor and names do the work.
  if (here.fd == platform::NO_FILE && platform::HOLDS_DIRECTORIES) {
    stop_on_failed_open(MSG_OPEN_FAILED, ".");
  }
  return here;
}

File hold_directory_of_or_stop(const File& current, const std::string& name) {
  // Keeps what stands before the last element: where file_name_start gives 5 for "data/in.txt",
  // path is "data/". Messages still give the whole name.
  const std::string path = name.substr(0, file_name_start(name));
  Place place;
  const platform::Resolution found = find_place(current, path, place);
  if (found != platform::Resolution::FOUND) stop_on_unresolved(MSG_NOT_FOUND, name, found);
  File directory{platform::hold_directory_at(place.directory.fd, place.leaf.c_str()), path};
  if (directory.fd == platform::NO_FILE && platform::HOLDS_DIRECTORIES) {
    stop_on_failed_open(MSG_NOT_FOUND, name);
  }
  return directory;
}

platform::Resolution find_place(const File& from, const std::string& name, Place& place) {
  platform::ResolvedName resolved = platform::resolve_name(from.fd, from.name, name);
  // place takes over the descriptor whatever the resolution was, so it is closed with place even
  // when no file was found. Callers have to check the result before they rely on leaf.
  place.directory = File{resolved.directory, resolved.directory_path};
  place.leaf = std::move(resolved.leaf);
  place.through_link = resolved.through_link;
  return resolved.resolution;
}

File open_input_or_stop(const File& beside, const std::string& name, FileStatus& opened) {
  // An empty name names no file, not the directory it would be resolved in.
  if (name.empty()) {
    // No system call has failed here, so the error is set by hand for stop_on_failed_open to
    // report.
    errno = ENOENT;
    stop_on_failed_open(MSG_NOT_FOUND, name);
  }
  Place place;
  const platform::Resolution found = find_place(beside, name.substr(file_name_start(name)), place);
  if (found != platform::Resolution::FOUND) stop_on_unresolved(MSG_NOT_FOUND, name, found);
  // The place is looked at before the open, so that no device or FIFO is ever opened: opening one
  // can block or act on the device.
  const FileStatus looked = status_at_or_stop(place, MSG_NOT_FOUND, name);
  if (looked.kind != platform::FileKind::REGULAR) {
    stop_run(MSG_NOT_FOUND, name, refused(MSG_REASON_NOT_REGULAR));
  }
  // Tests the write bits of owner, group and others at once: 0444 & 0222 is 0 and stops, 0644 &
  // 0222 is 0200 and goes on. This holds even for root, whom the bits would not keep from writing.
  if ((looked.mode & 0222) == 0) stop_run(MSG_NOT_FOUND, name, refused(MSG_REASON_WRITE_PROTECTED));
  // A view of the running system is told before the open for writing, which some of them refuse
  // or act on.
  if (platform::on_kernel_file_system_at(place.directory.fd, place.leaf.c_str())) {
    stop_run(MSG_NOT_FOUND, name, refused(MSG_REASON_KERNEL_FILE));
  }
  File input{platform::open_read_write_at(place.directory.fd, place.leaf.c_str()), name};
  if (input.fd == platform::NO_FILE) stop_on_failed_open(MSG_NOT_FOUND, name);
  // The file opened must be the one looked at, not one put under its name meanwhile.
  if (!platform::status_of(input.fd, opened)) stop_on_failed_open(MSG_NOT_FOUND, name);
  if (opened.kind != platform::FileKind::REGULAR || !platform::same_file(looked, opened)) {
    stop_run(MSG_NOT_FOUND, name, refused(MSG_REASON_CHANGED));
  }
  // The check before the open went by name; this one asks about the descriptor itself, so it
  // speaks of the file actually opened.
  if (platform::on_kernel_file_system(input.fd)) {
    stop_run(MSG_NOT_FOUND, name, refused(MSG_REASON_KERNEL_FILE));
  }
  return input;
}

void check_input_still_named_or_stop(const File& beside, const File& input,
                                     const FileStatus& opened) {
  Place place;
  const platform::Resolution found =
      find_place(beside, input.name.substr(file_name_start(input.name)), place);
  // FAILED means that the look itself went wrong, and is reported as that; a name that no longer
  // resolves, or whose link is now refused, counts as a changed input.
  if (found == platform::Resolution::FAILED) stop_on_failed_open(MSG_OPEN_FAILED, input.name);
  if (found != platform::Resolution::FOUND) {
    stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
  }
  if (!same_file(status_at_or_stop(place, MSG_OPEN_FAILED, input.name), opened)) {
    stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
  }
}

FileStatus status_of_name_or_stop(const char* name, bool follow_links, MessageNumber on_failure) {
  FileStatus status;
  if (!platform::status_of_name(name, follow_links, status)) stop_on_failed_open(on_failure, name);
  return status;
}

FileStatus status_at_or_stop(const Place& place, MessageNumber on_failure,
                             const std::string& named_as) {
  FileStatus status;
  // The look goes by the held directory and leaf, while named_as serves the message alone, so that
  // it can carry the name the user gave.
  if (!platform::status_at(place.directory.fd, place.leaf.c_str(), status)) {
    stop_on_failed_open(on_failure, named_as);
  }
  return status;
}

FileStatus directory_status_or_stop(const Place& place, MessageNumber on_failure,
                                    const std::string& named_as) {
  FileStatus status;
  if (!platform::status_of_directory(place.directory.fd, place.directory.name, status)) {
    stop_on_failed_open(on_failure, named_as);
  }
  return status;
}

FileStatus status_or_stop(const File& file) {
  FileStatus status;
  if (!platform::status_of(file.fd, status)) stop_run(MSG_READ_FAILED, file.name, system_reason());
  return status;
}

File open_or_create_or_stop(const File& directory, const char* leaf, unsigned mode,
                            MessageNumber on_failure, const std::string& name, bool& created) {
  File file{platform::open_or_create_at(directory.fd, leaf, mode, created), name};
  if (file.fd == platform::NO_FILE) stop_on_failed_open(on_failure, name);
  return file;
}

namespace {

// A wait this long for a lock is said on standard error.
inline constexpr int NOTICED_WAIT_MS = 1000;

// Waits for a lock that lock(fd, patience, busy) takes, saying so after the noticed wait.
template <typename Lock>
void wait_for_lock_or_stop(const File& file, MessageNumber awaiting, Lock lock) {
  bool busy = false;
  // busy tells two kinds of false apart: the patience ran out, or the lock failed. A lock freed
  // after 400 ms is taken silently; one freed after 3000 ms is announced at about 1000 ms and then
  // waited for.
  if (lock(file.fd, NOTICED_WAIT_MS, busy)) return;
  if (!busy) stop_run(MSG_LOCK_FAILED, file.name, system_reason());
  say(awaiting, file.name);
  // With patience -1 the wait has no time limit, so a false result is a failure and busy is not
  // looked at again.
  if (!lock(file.fd, -1, busy)) stop_run(MSG_LOCK_FAILED, file.name, system_reason());
}

}  // namespace

void lock_or_stop(File& file, MessageNumber awaiting) {
  wait_for_lock_or_stop(file, awaiting, platform::lock_exclusive);
}

void unlock_of(File& file) { platform::unlock_exclusive(file.fd); }

bool try_lock_for_update_or_stop(File& file) {
  bool busy = false;
  if (platform::lock_for_update(file.fd, 0, busy)) return true;
  if (!busy) stop_run(MSG_LOCK_FAILED, file.name, system_reason());
  return false;
}

void lock_for_update_or_stop(File& file, MessageNumber awaiting) {
  wait_for_lock_or_stop(file, awaiting, platform::lock_for_update);
}

void set_mode_or_stop(const File& file, unsigned mode, const FileStatus& like) {
  if (!platform::set_mode(file.fd, mode, like)) {
    stop_run(MSG_WRITE_FAILED, file.name, system_reason());
  }
}

void read_exact_or_stop(const File& file, std::int64_t offset, void* buffer, std::size_t length,
                        MessageNumber on_ended) {
  switch (platform::read_at(file.fd, offset, buffer, length)) {
    case platform::Transfer::DONE: return;
    case platform::Transfer::ENDED:
      // This message is given with a reason, the other on_ended messages with the file's name
      // alone. stop_run does not return, so no case runs into the next.
      if (on_ended == MSG_INPUT_CHANGED) stop_run(on_ended, file.name, refused(MSG_REASON_CHANGED));
      stop_run(on_ended, file.name.c_str());
    case platform::Transfer::FAILED: stop_run(MSG_READ_FAILED, file.name, system_reason());
  }
}

void write_exact_or_stop(const File& file, std::int64_t offset, const void* buffer,
                         std::size_t length) {
  if (!platform::write_at(file.fd, offset, buffer, length))
    stop_run(MSG_WRITE_FAILED, file.name, system_reason());
}

void truncate_or_stop(const File& file, std::int64_t length) {
  if (!platform::truncate_file(file.fd, length))
    stop_run(MSG_WRITE_FAILED, file.name, system_reason());
}

bool try_write_at(const File& file, std::int64_t offset, const void* buffer, std::size_t length) {
  return platform::write_at(file.fd, offset, buffer, length);
}

bool try_append_at_end(const File& file, const void* buffer, std::size_t length,
                       std::int64_t& written_at, std::size_t& written) {
  return platform::append_at_end(file.fd, buffer, length, written_at, written);
}

bool try_truncate(const File& file, std::int64_t length) {
  return platform::truncate_file(file.fd, length);
}

bool try_discard(const File& file, std::int64_t offset, std::int64_t length) {
  return platform::discard_range(file.fd, offset, length);
}

bool try_status(const File& file, FileStatus& status) {
  return platform::status_of(file.fd, status);
}

File reserve_descriptor_or_stop(const std::string& name) {
  File reserve{platform::reserve_descriptor(), name};
  if (reserve.fd == platform::NO_FILE && platform::HOLDS_DIRECTORIES) {
    stop_run(MSG_TOO_MANY_FILES, name, system_reason());
  }
  return reserve;
}

DescriptorReserve reserve_descriptors_or_stop(const std::string& name) {
  DescriptorReserve reserve;
  for (File& spare : reserve.spare) spare = reserve_descriptor_or_stop(name);
  return reserve;
}

void release_descriptors(DescriptorReserve& reserve) {
  // fd becomes NO_FILE as its descriptor is closed: the system may give the freed number to the
  // next open, and the reserve's destructor would otherwise close that other file.
  for (File& spare : reserve.spare)
    platform::release_file(std::exchange(spare.fd, platform::NO_FILE));
}

void check_writes_or_stop(File& file, File& reserve) {
  platform::release_file(std::exchange(reserve.fd, platform::NO_FILE));
  if (!platform::check_delayed_writes(file.fd))
    stop_run(MSG_WRITE_FAILED, file.name, system_reason());
}

void close_or_stop(File& file) {
  // fd is emptied before the close, so that the destructor does not close the number a second
  // time, even after a failed close.
  const int fd = std::exchange(file.fd, platform::NO_FILE);
  if (!platform::close_file(fd)) stop_run(MSG_WRITE_FAILED, file.name, system_reason());
}

void* allocate_or_stop(std::size_t size) {
  void* block = platform::allocate_block(size);
  // Callers get no null pointer and need not test for one.
  if (block == nullptr) stop_run(MSG_OUT_OF_MEMORY);
  return block;
}

void release_block(void* block) { platform::release_block(block); }

void block_stop_signals() { platform::block_stop_signals(); }

void unblock_stop_signals() { platform::unblock_stop_signals(); }

}  // namespace kalmur
