// A test-only library that the end-to-end tests preload into the real program: every close of a
// descriptor whose file's name ends with $KALMUR_FAIL_CLOSE closes it and then reports EIO, as a
// file system does that fails a write only at the close (NFS, some FUSE file systems). The
// program's own fault seam cannot show that: it fails the step before the real call.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const Close real_close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
  const char* suffix = std::getenv("KALMUR_FAIL_CLOSE");
  bool fail = false;
  if (suffix != nullptr && *suffix != 0) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length > 0) {
      target[length] = 0;
      const std::size_t target_length = static_cast<std::size_t>(length);
      const std::size_t suffix_length = std::strlen(suffix);
      fail = target_length >= suffix_length &&
             std::strcmp(target + target_length - suffix_length, suffix) == 0;
    }
  }
  const int result = real_close(fd);
  if (!fail) return result;
  errno = EIO;
  return -1;
}
