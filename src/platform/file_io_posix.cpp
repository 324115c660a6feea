#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/seam.h"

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
  status.mode = static_cast<unsigned>(info.st_mode & 07777);
  status.owner = info.st_uid;
  status.group = info.st_gid;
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

}  // namespace

bool status_of(int fd, FileStatus& status) {
  struct stat info;
  if (fault_here() || fstat(fd, &info) != 0) return false;
  status = status_from(info);
  return true;
}

bool status_of_name(const char* name, bool follow_links, FileStatus& status) {
  struct stat info;
  if (fault_here()) return false;
  if ((follow_links ? stat(name, &info) : lstat(name, &info)) != 0) {
    status = FileStatus{};
    // A chain of links that never ends names no file to read or write: a special name.
    if (errno == ELOOP) status.kind = FileKind::OTHER;
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
  }
  status = status_from(info);
  return true;
}

int open_read_write(const char* name) {
  if (fault_here()) return NO_FILE;
  return with_blocking_transfers(open(name, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

int open_no_follow(const char* name) {
  if (fault_here()) return NO_FILE;
  return with_blocking_transfers(
      open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
}

bool lock_exclusive(int fd) {
  if (fault_here()) return false;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool lock_for_update(int fd) {
  if (fault_here()) return false;
  struct flock whole;
  std::memset(&whole, 0, sizeof whole);
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (fcntl(fd, F_SETLKW, &whole) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void unlock_for_update(int fd) {
  struct flock whole;
  std::memset(&whole, 0, sizeof whole);
  whole.l_type = F_UNLCK;
  whole.l_whence = SEEK_SET;
  fcntl(fd, F_SETLK, &whole);
}

Transfer read_at(int fd, std::int64_t offset, void* buffer, std::size_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  if (fault_here()) {
    const std::size_t part = short_length(length);
    if (part > 0) static_cast<void>(pread(fd, bytes, part, static_cast<off_t>(offset)));
    return Transfer::FAILED;
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, bytes + done, length - done,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      return Transfer::ENDED;
    } else if (errno != EINTR) {
      return Transfer::FAILED;
    }
  }
  return Transfer::DONE;
}

bool write_at(int fd, std::int64_t offset, const void* buffer, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  if (fault_here()) {
    const std::size_t part = short_length(length);
    if (part > 0) static_cast<void>(pwrite(fd, bytes, part, static_cast<off_t>(offset)));
    return false;
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put = pwrite(fd, bytes + done, length - done,
                               static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno != EINTR) {
      return false;
    } else if (put == 0) {
      return false;
    }
  }
  return true;
}

bool append_at_end(int fd, const void* buffer, std::size_t length, std::int64_t& written_at,
                   std::size_t& written) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  written = 0;
  written_at = -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_APPEND) != 0) return false;
  // With O_APPEND the system places every write at the end as the file is at that moment, and
  // leaves the descriptor's position behind the bytes it wrote.
  const bool faulty = fault_here();
  const std::size_t allowed = faulty ? short_length(length) : length;
  bool complete = !faulty;
  while (written < allowed) {
    const ssize_t put = write(fd, bytes + written, allowed - written);
    if (put <= 0) {
      if (put < 0 && errno == EINTR) continue;
      complete = false;
      break;
    }
    if (written == 0) {
      const off_t end = lseek(fd, 0, SEEK_CUR);
      written_at = end < 0 ? -1 : static_cast<std::int64_t>(end) - put;
    }
    written += static_cast<std::size_t>(put);
  }
  fcntl(fd, F_SETFL, flags);
  return complete && written == length && written_at >= 0;
}

bool truncate_file(int fd, std::int64_t length) {
  if (fault_here()) return false;
  while (ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool close_file(int fd) {
  if (fd < 0) return true;
  const bool faulty = fault_here();
  const bool closed = close(fd) == 0 || errno == EINTR;
  return closed && !faulty;
}

bool check_delayed_writes(int& fd) {
  if (fault_here()) return false;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return false;
  const bool closed = close(fd) == 0;
  fd = copy;
  return closed;
}

void release_file(int fd) {
  if (fd >= 0) close(fd);
}

int hold_directory(const std::string& directory) {
#ifdef O_PATH
  // Only a place to name files in: no right to read the directory is needed.
  constexpr int HOLD = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int HOLD = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  const int fd = open(directory.empty() ? "." : directory.c_str(), HOLD);
  return fd < 0 ? NO_FILE : fd;
}

int create_temp_file(int held, const std::string& directory, char* name_buffer,
                     std::size_t capacity) {
  static constexpr char LEAF[] = "KALMUR-XXXXXX.TMP";
  static constexpr char LETTERS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (fault_here() || directory.size() + sizeof LEAF > capacity) return NO_FILE;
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

bool unnamed_files_allowed = true;

}  // namespace

int create_private_file(char* name_buffer, std::size_t capacity) {
  if (capacity == 0) return NO_FILE;
  name_buffer[0] = 0;
#ifdef O_TMPFILE
  if (unnamed_files_allowed) {
    if (fault_here()) return NO_FILE;
    const int fd = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a named one instead.
  }
#endif
  const int fd = create_temp_file(NO_FILE, "", name_buffer, capacity);
  if (fd == NO_FILE) name_buffer[0] = 0;
  return fd;
}

void allow_unnamed_files(bool allowed) { unnamed_files_allowed = allowed; }

void copy_owner_and_mode(int fd, const FileStatus& earlier) {
  const auto owner = static_cast<uid_t>(earlier.owner);
  const auto group = static_cast<gid_t>(earlier.group);
  const bool group_carried =
      fchown(fd, owner, group) == 0 || fchown(fd, static_cast<uid_t>(-1), group) == 0;
  mode_t mode = static_cast<mode_t>(earlier.mode & 0777);
  // Without the earlier group, its members' rights would go to another group: they get no more
  // than everyone else.
  if (!group_carried) mode = static_cast<mode_t>((mode & ~mode_t{070}) | ((mode & 07) << 3));
  fchmod(fd, mode);
}

void set_new_file_mode(int fd) {
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, static_cast<mode_t>(0666 & ~mask));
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

bool rename_replacing(int held, const char* from, const char* to) {
  if (fault_here()) return false;
  if (held == NO_FILE) return rename(from, to) == 0;
  return renameat(held, leaf_of(from), held, leaf_of(to)) == 0;
}

bool remove_file(int held, const char* name) {
  if (held == NO_FILE) return unlink(name) == 0;
  return unlinkat(held, leaf_of(name), 0) == 0;
}

bool resolve_links(const std::string& name, std::string& target) {
  target = name;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info;
    if (lstat(target.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISLNK(info.st_mode)) return true;
    char link[4096];
    const ssize_t length = readlink(target.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return false;
    const std::string text(link, static_cast<std::size_t>(length));
    target = text[0] == '/' ? text : target.substr(0, file_name_start(target)) + text;
  }
  return false;
}

std::size_t file_name_start(const std::string& name) {
  const std::size_t last = name.rfind('/');
  return last == std::string::npos ? 0 : last + 1;
}

}  // namespace kalmur::platform
