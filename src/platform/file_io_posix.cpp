#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/mman.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>

#include "platform/interrupted.h"
#include "platform/system_calls.h"

namespace kalmur::platform {
namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::REGULAR;
  if (S_ISLNK(mode)) return FileKind::LINK;
  if (S_ISDIR(mode)) return FileKind::DIRECTORY;
  return FileKind::OTHER;
}

FileStatus status_from(const struct stat& info) {
  FileStatus status;
  status.kind = kind_of(info.st_mode);
  status.size = static_cast<std::int64_t>(info.st_size);
  status.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                       static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  status.changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 +
                      static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  status.mode = static_cast<unsigned>(info.st_mode & 07777);
  status.owner = info.st_uid;
  status.group = info.st_gid;
  status.links = static_cast<unsigned long>(info.st_nlink);
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.file_id = static_cast<std::uint64_t>(info.st_ino);
  return status;
}

// A descriptor opened without blocking keeps blocking transfers afterwards.
int with_blocking_transfers(int fd) {
  if (fd < 0) return NO_FILE;
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

#ifdef __linux__
// The access ACL as Linux stores it, in the extended attribute ACCESS_ACL: a 4-byte version, then
// entries of AccessList::ENTRY_SIZE bytes (tag, permissions, id; little-endian), ordered by tag,
// and by id within the named ones.
constexpr char ACCESS_ACL[] = "system.posix_acl_access";
constexpr std::uint32_t ACL_VERSION = 2;
constexpr std::uint16_t ACL_USER_OBJ = 0x01;
constexpr std::uint16_t ACL_USER = AccessList::NAMED_USER;
constexpr std::uint16_t ACL_GROUP_OBJ = 0x04;
constexpr std::uint16_t ACL_GROUP = AccessList::NAMED_GROUP;
constexpr std::uint16_t ACL_MASK = 0x10;
constexpr std::uint16_t ACL_OTHER = 0x20;
constexpr std::uint32_t ACL_NO_ID = 0xFFFFFFFF;
constexpr std::size_t ACL_HEADER_SIZE = 4;
constexpr std::size_t ACL_ENTRY_SIZE = AccessList::ENTRY_SIZE;
// Room for the named entries carried over, one more for the input's own group, and the four
// entries of owner, group, mask and others.
constexpr std::size_t ACL_SIZE = ACL_HEADER_SIZE + (AccessList::MOST_NAMED + 5) * ACL_ENTRY_SIZE;
// Room for an ACL as it is read: far more entries than are carried over.
constexpr std::size_t ACL_READ_SIZE = ACL_HEADER_SIZE + 1024 * ACL_ENTRY_SIZE;

std::uint32_t load_le(const unsigned char* bytes, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

void store_le(std::uint32_t value, unsigned char* bytes, int size) {
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Appends an entry to an ACL being built at bytes, of length bytes so far.
void append_acl_entry(unsigned char* bytes, std::size_t& length, std::uint16_t tag,
                      unsigned permissions, std::uint32_t id) {
  store_le(tag, bytes + length, 2);
  store_le(permissions & 7, bytes + length + 2, 2);
  store_le(id, bytes + length + 4, 4);
  length += ACL_ENTRY_SIZE;
}
#endif

// What the access ACL of the file open on fd adds to its permission bits. The thread's error
// number stays: a status taken after a failure must not change the failure's reason.
AccessList access_list_of(int fd) {
  AccessList list;
#ifdef __linux__
  unsigned char bytes[ACL_READ_SIZE];
  const int error = errno;
  const ssize_t size = fgetxattr(fd, ACCESS_ACL, bytes, sizeof bytes);
  const int read_error = errno;
  errno = error;
  if (size < 0) {
    // No ACL, or a file system without them: the permission bits tell everything.
    if (read_error == ENODATA || read_error == EOPNOTSUPP) return list;
    list.extended = true;
    list.complete = false;
    list.group_permissions = 0;
    return list;
  }
  list.extended = true;
  const auto length = static_cast<std::size_t>(size);
  if (length < ACL_HEADER_SIZE || (length - ACL_HEADER_SIZE) % ACL_ENTRY_SIZE != 0 ||
      load_le(bytes, 4) != ACL_VERSION) {
    list.complete = false;
    list.group_permissions = 0;
    return list;
  }
  for (std::size_t at = ACL_HEADER_SIZE; at < length; at += ACL_ENTRY_SIZE) {
    const std::uint32_t tag = load_le(bytes + at, 2);
    if (tag == ACL_GROUP_OBJ) list.group_permissions = load_le(bytes + at + 2, 2) & 7;
    if (tag != ACL_USER && tag != ACL_GROUP) continue;
    if (list.named_count == AccessList::MOST_NAMED) {
      list.complete = false;
      continue;
    }
    std::memcpy(list.named + list.named_count * ACL_ENTRY_SIZE, bytes + at, ACL_ENTRY_SIZE);
    ++list.named_count;
  }
#else
  static_cast<void>(fd);
#endif
  return list;
}

// Gives the file open on fd the permission bits mode and the access ACL of set_mode in file_io.h.
// Where input has an ACL and the file another group than input's, the file's group gets no more
// than input grants that group, and input's own group keeps its rights by a named entry: a member
// whom input's group entry denies is not let in by everyone's rights.
bool set_mode_and_access(int fd, mode_t mode, const FileStatus& input) {
  mode &= 0777;
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  const bool group_is_inputs = known && info.st_gid == input.group;
  const AccessList& access = input.access;
  const unsigned mask = (mode >> 3) & 7;
  unsigned group = mask;
  if (access.extended) group = known ? mask & rights_of_group(input, info.st_gid) : 0;
#ifdef __linux__
  const bool input_group_named = access.extended && !group_is_inputs;
  if (access.named_count > 0 || input_group_named) {
    unsigned char bytes[ACL_SIZE];
    std::size_t length = 0;
    store_le(ACL_VERSION, bytes, 4);
    length = ACL_HEADER_SIZE;
    append_acl_entry(bytes, length, ACL_USER_OBJ, mode >> 6, ACL_NO_ID);
    // The named entries in stored order: by tag, and by id within a tag.
    bool input_group_added = !input_group_named;
    const auto add_input_group_before = [&](std::uint32_t id) {
      if (input_group_added || id < input.group) return;
      if (id != input.group) {
        append_acl_entry(bytes, length, ACL_GROUP, rights_of_group(input, input.group),
                         static_cast<std::uint32_t>(input.group));
      }
      input_group_added = true;
    };
    for (const std::uint16_t tag : {ACL_USER, ACL_GROUP}) {
      for (std::size_t i = 0; i < access.named_count; ++i) {
        const unsigned char* entry = access.named + i * ACL_ENTRY_SIZE;
        if (load_le(entry, 2) != tag) continue;
        if (tag == ACL_GROUP) add_input_group_before(load_le(entry + 4, 4));
        std::memcpy(bytes + length, entry, ACL_ENTRY_SIZE);
        length += ACL_ENTRY_SIZE;
      }
      if (tag == ACL_USER) append_acl_entry(bytes, length, ACL_GROUP_OBJ, group, ACL_NO_ID);
    }
    add_input_group_before(ACL_NO_ID);
    append_acl_entry(bytes, length, ACL_MASK, mask, ACL_NO_ID);
    append_acl_entry(bytes, length, ACL_OTHER, mode, ACL_NO_ID);
    // The ACL sets the permission bits with it, in one step.
    if (fsetxattr(fd, ACCESS_ACL, bytes, length, 0) == 0) return fchmod(fd, mode) == 0;
    // Where the file takes no ACL, its group gets no more than input's group entry would.
    if (input_group_named) group &= rights_of_group(input, input.group);
  }
  // Without named entries to carry (or where they cannot be set) the file keeps none; one that it
  // cannot lose keeps a mask of nothing, so that its entries grant nothing.
  if (fremovexattr(fd, ACCESS_ACL) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
    return fchmod(fd, mode & ~mode_t{070}) == 0;
  }
#endif
  return fchmod(fd, static_cast<mode_t>((mode & ~mode_t{070}) | group << 3)) == 0;
}

}  // namespace

bool system::status_of(int fd, FileStatus& status) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  status = status_from(info);
  status.access = access_list_of(fd);
  return true;
}

bool system::status_of_name(const char* name, bool follow_links, FileStatus& status) {
  struct stat info;
  if ((follow_links ? stat(name, &info) : lstat(name, &info)) != 0) {
    status = FileStatus{};
    // A chain of links that never ends names no file to read or write: a special name.
    if (errno == ELOOP) status.kind = FileKind::OTHER;
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
  }
  status = status_from(info);
  return true;
}

int system::open_read_write(const char* name) {
  return with_blocking_transfers(open(name, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

int system::open_read_write_at(int directory, const char* leaf) {
  return with_blocking_transfers(
      openat(directory, leaf, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

int system::open_or_create_at(int directory, const char* leaf, unsigned mode, bool& created) {
  created = false;
  constexpr int OPEN = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A new file first, so that the caller knows whether the file is its own creation; a name that
  // comes and goes meanwhile gets a few more tries.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd =
        openat(directory, leaf, OPEN | O_CREAT | O_EXCL, static_cast<mode_t>(mode & 0666));
    if (fd >= 0) {
      created = true;
      return with_blocking_transfers(fd);
    }
    if (errno != EEXIST) return NO_FILE;
    const int existing = openat(directory, leaf, OPEN);
    if (existing >= 0 || errno != ENOENT) return with_blocking_transfers(existing);
  }
  return NO_FILE;
}

bool may_create_in(int held, const std::string& path) {
  static_cast<void>(path);
  return faccessat(held, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

bool system::status_at(int directory, const char* leaf, FileStatus& status) {
  struct stat info;
  if (fstatat(directory, leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    status = FileStatus{};
    return errno == ENOENT;
  }
  status = status_from(info);
  return true;
}

bool status_of_name_for_comparison(const char* name, bool follow_links, FileStatus& status) {
  struct stat info;
  if ((follow_links ? stat(name, &info) : lstat(name, &info)) != 0) return false;
  status = status_from(info);
  return true;
}

bool status_of_standard_stream(int number, FileStatus& status) {
  struct stat info;
  if (fstat(number, &info) != 0) return false;
  status = status_from(info);
  return true;
}

namespace {

// Tries take_lock (true: held; false with errno) until it holds, fails otherwise than by another
// holder, or patience_ms have passed; with a negative patience wait_lock waits in the system call.
template <typename Take, typename Wait>
bool take_lock_within(int patience_ms, bool& busy, Take take_lock, Wait wait_lock) {
  busy = false;
  if (patience_ms < 0) return retry_interrupted([&] { return wait_lock() ? 0 : -1; }) == 0;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (take_lock()) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES) return false;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long waited_ms =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
    if (waited_ms >= patience_ms) {
      busy = true;
      return false;
    }
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

#ifdef F_OFD_SETLK
// A lock of the open file: a close of another descriptor of the same file does not let it go, as
// it would a record lock of the process.
inline constexpr int SET_LOCK = F_OFD_SETLK;
inline constexpr int SET_LOCK_WAIT = F_OFD_SETLKW;
#else
inline constexpr int SET_LOCK = F_SETLK;
inline constexpr int SET_LOCK_WAIT = F_SETLKW;
#endif

struct flock whole_file(short type) {
  struct flock whole;
  std::memset(&whole, 0, sizeof whole);
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  return whole;
}

}  // namespace

bool system::lock_exclusive(int fd, int patience_ms, bool& busy) {
  return take_lock_within(
      patience_ms, busy, [fd] { return flock(fd, LOCK_EX | LOCK_NB) == 0; },
      [fd] { return flock(fd, LOCK_EX) == 0; });
}

void unlock_exclusive(int fd) { flock(fd, LOCK_UN); }

bool system::lock_for_update(int fd, int patience_ms, bool& busy) {
  struct flock whole = whole_file(F_WRLCK);
  return take_lock_within(
      patience_ms, busy, [fd, &whole] { return fcntl(fd, SET_LOCK, &whole) == 0; },
      [fd, &whole] { return fcntl(fd, SET_LOCK_WAIT, &whole) == 0; });
}

std::int64_t system::read_piece(int fd, std::int64_t offset, unsigned char* bytes,
                                std::size_t length) {
  return retry_interrupted([&] { return pread(fd, bytes, length, static_cast<off_t>(offset)); });
}

std::int64_t system::write_piece(int fd, std::int64_t offset, const unsigned char* bytes,
                                 std::size_t length) {
  return retry_interrupted([&] { return pwrite(fd, bytes, length, static_cast<off_t>(offset)); });
}

// With O_APPEND the system places every write at the end as the file is at that moment, and
// leaves the descriptor's position behind the bytes it wrote.
bool system::enter_append_mode(int fd, int& saved) {
  saved = fcntl(fd, F_GETFL);
  return saved >= 0 && fcntl(fd, F_SETFL, saved | O_APPEND) == 0;
}

void system::leave_append_mode(int fd, int saved) { fcntl(fd, F_SETFL, saved); }

std::int64_t system::append_piece(int fd, const unsigned char* bytes, std::size_t length) {
  return retry_interrupted([&] { return write(fd, bytes, length); });
}

std::int64_t system::position_of(int fd) { return lseek(fd, 0, SEEK_CUR); }

bool system::truncate_file(int fd, std::int64_t length) {
  return retry_interrupted([&] { return ftruncate(fd, static_cast<off_t>(length)); }) == 0;
}

bool system::discard_range(int fd, std::int64_t offset, std::int64_t length) {
#ifdef __linux__
  return retry_interrupted([&] {
           return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                            static_cast<off_t>(offset), static_cast<off_t>(length));
         }) == 0;
#else
  static_cast<void>(fd);
  static_cast<void>(offset);
  static_cast<void>(length);
  return false;
#endif
}

bool system::close_file(int fd) { return close(fd) == 0 || errno == EINTR; }

bool system::check_delayed_writes(int& fd) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return false;
  const bool closed = close(fd) == 0;
  fd = copy;
  return closed;
}

bool reserve_descriptor(int& reserve) {
  reserve = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  return reserve >= 0;
}

void release_file(int fd) {
  if (fd >= 0) close(fd);
}

int open_again_for_reading(int fd) {
#ifdef __linux__
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int again = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (again < 0) return NO_FILE;
  // Only the same file serves: /proc may be something else.
  struct stat held;
  struct stat opened;
  if (fstat(fd, &held) != 0 || fstat(again, &opened) != 0 || opened.st_dev != held.st_dev ||
      opened.st_ino != held.st_ino) {
    close(again);
    return NO_FILE;
  }
  return again;
#else
  static_cast<void>(fd);
  return NO_FILE;
#endif
}

bool system::hold_directory(const std::string& directory, int& held) {
#ifdef O_PATH
  // Only a place to name files in: no right to read the directory is needed.
  constexpr int HOLD = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int HOLD = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  held = open(directory.empty() ? "." : directory.c_str(), HOLD);
  return held >= 0;
}

int system::create_temp_file(int held, const std::string& directory, char* name_buffer,
                             std::size_t capacity) {
  static constexpr char LEAF[] = "KALMUR-XXXXXX.TMP";
  static constexpr char LETTERS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (directory.size() + sizeof LEAF > capacity) return NO_FILE;
  std::memcpy(name_buffer, directory.data(), directory.size());
  char* const leaf = name_buffer + directory.size();
  std::memcpy(leaf, LEAF, sizeof LEAF);
  if (held == NO_FILE) {
    const int fd = mkostemps(name_buffer, 4, O_CLOEXEC);
    return fd < 0 ? NO_FILE : fd;
  }
  // The name only needs to be new: O_EXCL makes sure nobody else's file is taken.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) * 2654435761u ^
                       static_cast<std::uint64_t>(getpid()) << 20 ^
                       static_cast<std::uint64_t>(now.tv_sec);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = 7; i < 13; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      leaf[i] = LETTERS[(seed >> 33) % (sizeof LETTERS - 1)];
    }
    const int fd = openat(held, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return NO_FILE;
  }
  return NO_FILE;
}

namespace {

bool link_by_descriptor = true;

// Group bits for a file whose group is not the one they were meant for: no more than everyone
// else's.
mode_t without_foreign_group(mode_t mode) {
  return static_cast<mode_t>((mode & ~mode_t{070}) | ((mode & 07) << 3));
}

}  // namespace

bool system::has_unnamed_files() {
#ifdef O_TMPFILE
  return true;
#else
  return false;
#endif
}

int system::create_unnamed_private_file() {
#ifdef O_TMPFILE
  const int fd = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  return NO_FILE;
}

int system::create_named_private_file(char* name_buffer, std::size_t capacity) {
  const int fd = system::create_temp_file(NO_FILE, "", name_buffer, capacity);
  // The file is used through its descriptor alone: its name goes at once, so that no end of the
  // process, a kill included, leaves it behind. A name that cannot go stays for the stop path.
  if (fd != NO_FILE && unlink(name_buffer) == 0) name_buffer[0] = 0;
  return fd;
}

#ifdef KALMUR_FAULT_SEAM
void link_unnamed_files_through_proc() { link_by_descriptor = false; }
#endif

int system::create_unnamed_file(int held, bool& unnamed) {
  unnamed = false;
#ifdef O_TMPFILE
  const int fd = openat(held, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    unnamed = true;
    return fd;
  }
  // A system or file system without unnamed files says so in one of these ways.
  unnamed = errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT;
#else
  static_cast<void>(held);
#endif
  return NO_FILE;
}

bool system::name_unnamed_file(int fd, int held, char* name_buffer, std::size_t capacity) {
  static constexpr char LEAF[] = "KALMUR-XXXXXX.TMP";
  static constexpr char LETTERS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (sizeof LEAF > capacity) return false;
  std::memcpy(name_buffer, LEAF, sizeof LEAF);
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) * 2654435761u ^
                       static_cast<std::uint64_t>(getpid()) << 20 ^
                       static_cast<std::uint64_t>(now.tv_sec);
  char through_proc[64];
  std::snprintf(through_proc, sizeof through_proc, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = 7; i < 13; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      name_buffer[i] = LETTERS[(seed >> 33) % (sizeof LETTERS - 1)];
    }
    // Linking a descriptor by itself needs a privilege on older kernels; the link through /proc
    // does not.
    if (link_by_descriptor && linkat(fd, "", held, name_buffer, AT_EMPTY_PATH) == 0) return true;
    if (link_by_descriptor && errno == EEXIST) continue;
    if (linkat(AT_FDCWD, through_proc, held, name_buffer, AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

void copy_owner_and_mode(int fd, const FileStatus& earlier, const FileStatus& input) {
  const auto owner = static_cast<uid_t>(earlier.owner);
  const auto group = static_cast<gid_t>(earlier.group);
  // An owner or group that may not read the input gets no copy of it. An input with an ACL is
  // not open to all, whatever everyone's bits say: its entries may deny a user or a group.
  const bool open_to_all = (input.mode & 04) != 0 && !input.access.extended;
  const bool owner_may_read = open_to_all || earlier.owner == input.owner;
  const bool group_may_read = open_to_all || earlier.group == input.group;
  bool group_carried = false;
  bool owner_moved_alone = false;
  if (owner_may_read) {
    group_carried = group_may_read && fchown(fd, owner, group) == 0;
    if (!group_carried) owner_moved_alone = fchown(fd, owner, static_cast<gid_t>(-1)) == 0;
  }
  // Where the owner could move but not with the group, the group cannot move by itself either.
  if (!group_carried && group_may_read && !owner_moved_alone) {
    group_carried = fchown(fd, static_cast<uid_t>(-1), group) == 0;
  }
  mode_t mode = static_cast<mode_t>(earlier.mode & input.mode & 0777);
  if (!group_carried) mode = without_foreign_group(mode);
  set_mode_and_access(fd, mode, input);
}

void set_new_file_mode(int fd, const FileStatus& input) {
  const mode_t mask = umask(0);
  umask(mask);
  const auto group = static_cast<gid_t>(input.group);
  mode_t mode = static_cast<mode_t>(0666 & ~mask & input.mode);
  if (fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_gid != group) mode = without_foreign_group(mode);
  }
  set_mode_and_access(fd, mode, input);
}

void system::advise_large_block(void* block, std::size_t size) {
#ifdef __linux__
  // Only the whole large pages inside the block: the advice covers whole pages, and the bytes
  // before and behind the block may be another allocation's.
  constexpr std::uintptr_t LARGE_PAGE = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
  const std::uintptr_t end = (start + size) & ~(LARGE_PAGE - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  static_cast<void>(block);
  static_cast<void>(size);
#endif
}

bool system::set_mode(int fd, unsigned mode, const FileStatus& input) {
  return set_mode_and_access(fd, static_cast<mode_t>(mode), input);
}

namespace {

// The last element of a path, without allocating: for names in a held directory.
const char* leaf_of(const char* name) {
  const char* leaf = name;
  for (const char* at = name; *at != 0; ++at) {
    if (*at == '/') leaf = at + 1;
  }
  return leaf;
}

}  // namespace

bool system::flush_to_disk(int fd) {
  return retry_interrupted([&] { return fdatasync(fd); }) == 0;
}

bool system::flush_directory(int held, const char* name) {
  const int directory = openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    // A directory that failed to go to the disk is said so; the file system as a whole serves
    // only where the directory cannot be opened.
    const bool flushed = retry_interrupted([&] { return fsync(directory); }) == 0;
    close(directory);
    return flushed;
  }
#ifdef __linux__
  // A directory that the caller may not read: its file system as a whole, through the file.
  const int file = openat(held, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return false;
  const bool flushed = syncfs(file) == 0;
  close(file);
  return flushed;
#else
  static_cast<void>(name);
  return false;
#endif
}

bool system::rename_replacing(int held, const char* from, const char* to) {
  if (held == NO_FILE) return rename(from, to) == 0;
  return renameat(held, leaf_of(from), held, leaf_of(to)) == 0;
}

bool remove_file(int held, const char* name) {
  if (held == NO_FILE) return unlink(name) == 0;
  return unlinkat(held, leaf_of(name), 0) == 0;
}

namespace {

// True for the caller and for root: the users whose links and directories a run trusts.
bool trusted_owner(uid_t owner) { return owner == geteuid() || owner == 0; }

// A link is followed only when the caller or root made it and nobody else can have put it where
// it is: whoever may write a directory (a group member in a group directory, the owner of someone
// else's working directory) could otherwise choose which file a run of this caller reads or
// replaces, by a link of her own or by moving one of the caller's or root's there. So the
// directory that holds the link belongs to the caller or root and either nobody else may write it
// (the group bits show an ACL's mask) or it is sticky, where nobody else may rename or remove
// what the caller or root owns.
// REFUSED for another user's link, REFUSED_PLACE for one of the caller's or root's in a directory
// that another user may change that way, FOUND for a link that may be followed.
Resolution may_follow_link(const struct stat& link, const struct stat& directory) {
  if (!trusted_owner(link.st_uid)) return Resolution::REFUSED;
  const bool only_owner_writes = (directory.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  const bool sticky = (directory.st_mode & S_ISVTX) != 0;
  if (!trusted_owner(directory.st_uid) || !(only_owner_writes || sticky)) {
    return Resolution::REFUSED_PLACE;
  }
  return Resolution::FOUND;
}

// The elements of a path, in order; "." and empty elements (from "//" or a trailing "/") left out.
void push_elements(const std::string& path, std::deque<std::string>& elements) {
  std::deque<std::string> parts;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(begin, end - begin);
    if (!part.empty() && part != ".") parts.push_back(part);
    begin = end + 1;
  }
  elements.insert(elements.begin(), parts.begin(), parts.end());
}

#ifdef O_PATH
// Only a place to look names up in: no right to read the directory is needed.
constexpr int HOLD_DIRECTORY = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int HOLD_DIRECTORY = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// How many links one name may pass through, as the kernel allows.
inline constexpr int MOST_LINKS = 40;

}  // namespace

ResolvedName system::resolve_name(int start, const std::string& start_path,
                                  const std::string& name) {
  static_cast<void>(start_path);
  ResolvedName result;
  std::deque<std::string> elements;
  push_elements(name, elements);
  // A trailing separator asks for a directory: the last element is then looked at as "." in it.
  const bool wants_directory = !name.empty() && name.back() == '/';
  int directory = openat(name.size() > 0 && name[0] == '/' ? AT_FDCWD : start,
                         name.size() > 0 && name[0] == '/' ? "/" : ".", HOLD_DIRECTORY);
  if (directory < 0) return result;
  int links = 0;
  bool last_through_link = false;
  auto finish = [&](Resolution resolution, const std::string& leaf) {
    result.resolution = resolution;
    if (resolution == Resolution::FOUND || resolution == Resolution::MISSING) {
      result.directory = directory;
      result.leaf = leaf;
      result.through_link = last_through_link;
    } else {
      const int error = errno;
      close(directory);
      errno = error;
    }
    return result;
  };
  if (elements.empty() || wants_directory) elements.push_back(".");
  while (!elements.empty()) {
    const std::string element = elements.front();
    elements.pop_front();
    const bool last = elements.empty();
    struct stat info;
    if (fstatat(directory, element.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT)
        return finish(last ? Resolution::MISSING : Resolution::NO_PLACE, element);
      return finish(errno == ENOTDIR ? Resolution::NO_PLACE : Resolution::FAILED, element);
    }
    if (S_ISLNK(info.st_mode)) {
      struct stat directory_info;
      if (fstat(directory, &directory_info) != 0) return finish(Resolution::FAILED, element);
      const Resolution followed = may_follow_link(info, directory_info);
      if (followed != Resolution::FOUND) {
        errno = EACCES;
        return finish(followed, element);
      }
      if (++links > MOST_LINKS) {
        errno = ELOOP;
        return finish(Resolution::FAILED, element);
      }
      char text[4096];
      const ssize_t length = readlinkat(directory, element.c_str(), text, sizeof text);
      if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) {
        if (length >= 0) errno = ENAMETOOLONG;
        return finish(Resolution::FAILED, element);
      }
      const std::string target(text, static_cast<std::size_t>(length));
      if (last) last_through_link = true;
      const std::size_t before = elements.size();
      push_elements(target, elements);
      if (target.back() == '/' && last) elements.push_back(".");
      if (elements.size() == before) elements.push_front(".");
      if (target[0] == '/') {
        const int root = open("/", HOLD_DIRECTORY);
        if (root < 0) return finish(Resolution::FAILED, element);
        close(directory);
        directory = root;
      }
      continue;
    }
    if (last) return finish(Resolution::FOUND, element);
    if (!S_ISDIR(info.st_mode)) {
      errno = ENOTDIR;
      return finish(Resolution::NO_PLACE, element);
    }
    const int next = openat(directory, element.c_str(), HOLD_DIRECTORY);
    if (next < 0)
      return finish(errno == ENOENT || errno == ENOTDIR ? Resolution::NO_PLACE : Resolution::FAILED,
                    element);
    close(directory);
    directory = next;
  }
  return finish(Resolution::FAILED, ".");
}

bool system::status_of_directory(int held, const std::string& path, FileStatus& status) {
  static_cast<void>(path);
  return system::status_of(held, status);
}

bool system::hold_directory_at(int directory, const char* leaf, int& held) {
  held = openat(directory, leaf, HOLD_DIRECTORY);
  return held >= 0;
}

bool on_kernel_file_system(int fd) {
#ifdef __linux__
  struct statfs info;
  // A file whose file system cannot be told is not taken for data.
  if (fstatfs(fd, &info) != 0) return true;
  // The magic numbers of the kernel's own file systems, to be refused, so that a file system not
  // named here is taken for data; some headers lack the newer ones.
  static constexpr unsigned long KERNEL_FILE_SYSTEMS[] = {
      0x9fa0,      // proc
      0x62656572,  // sysfs
      0x27e0eb,    // cgroup
      0x63677270,  // cgroup2
      0x64626720,  // debugfs
      0x74726163,  // tracefs
      0x73636673,  // securityfs
      0x62656570,  // configfs
      0xcafe4a11,  // bpf
      0x6165676c,  // pstore
      0xde5e81e4,  // efivarfs
      0x42494e4d,  // binfmt_misc
      0x65735543,  // fusectl
      0x19800202,  // mqueue
      0x958458f6,  // hugetlbfs
      0x6e667364,  // nfsd
      0x67596969,  // rpc_pipefs
      0xf97cff8c,  // selinuxfs
      0x43415d53,  // smackfs
  };
  const auto type = static_cast<unsigned long>(info.f_type) & 0xffffffffUL;
  for (const unsigned long magic : KERNEL_FILE_SYSTEMS) {
    if (type == magic) return true;
  }
#else
  static_cast<void>(fd);
#endif
  return false;
}

bool on_kernel_file_system_at(int directory, const char* leaf) {
#ifdef O_PATH
  // A descriptor of the place only: opening it opens nothing on the file system it names.
  const int place = openat(directory, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (place < 0) return false;
  const bool kernel = on_kernel_file_system(place);
  close(place);
  return kernel;
#else
  static_cast<void>(directory);
  static_cast<void>(leaf);
  return false;
#endif
}

bool owned_by_caller(const FileStatus& file) { return file.owner == geteuid(); }

bool foreign_in_shared_directory(const FileStatus& file, const FileStatus& directory) {
  const bool shared = (directory.mode & S_ISVTX) != 0 && (directory.mode & S_IWOTH) != 0;
  return shared && file.owner != geteuid() && file.owner != directory.owner;
}

bool out_of_descriptors() { return errno == EMFILE || errno == ENFILE; }

int last_system_error() { return errno; }

void set_last_system_error(int error) { errno = error; }

void describe_system_error(int error, char* text, std::size_t capacity) {
  // The run keeps the C locale for messages: the texts are the same bytes on every machine.
  const char* described = strerror(error);
  std::size_t length = 0;
  while (described[length] != 0 && length + 1 < capacity) {
    text[length] = described[length];
    ++length;
  }
  text[length] = 0;
}

std::size_t file_name_start(const std::string& name) {
  const std::size_t last = name.rfind('/');
  return last == std::string::npos ? 0 : last + 1;
}

}  // namespace kalmur::platform
