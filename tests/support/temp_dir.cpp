/*
 * Moves each test into a directory of its own and back out again, and reads and writes whole files
 * with system calls, going on after interrupted or partial transfers.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kalmur::testing {

void TempDirTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kalmur-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name. A failure returns
  // before the current directory changes.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
}

void TempDirTest::TearDown() {
  // Leaves the directory before it is deleted, so that the process doesn't stay in a removed one.
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  // A test may have taken away the owner's rights, without which the entries couldn't be removed.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(dir_, ignored);
}

// Whole files through plain system calls: the inputs of the signal tests are megabytes, and stream
// iterators are slow in the sanitizer build.
std::string read_file(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string bytes;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    // An interrupted read delivered nothing, so it is repeated; 0 means end of file.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return bytes;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0) << "cannot create " << path;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // May take fewer bytes than asked: after 4 of 10, the next call writes 6 from offset 4.
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ADD_FAILURE() << "cannot write " << path;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  close(fd);
}

}  // namespace kalmur::testing
