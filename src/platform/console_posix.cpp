#include "platform/console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/ascii.h"
#include "platform/interrupted.h"

namespace kalmur::platform {
namespace {

bool is_utf8_name(const char* codeset) {
  return equal_ignoring_ascii_case(codeset, "utf-8") || equal_ignoring_ascii_case(codeset, "utf8");
}

// The codeset part of a locale name such as de_DE.UTF-8@euro, for a locale that is not installed.
bool names_utf8_codeset(const char* locale_name) {
  const char* dot = std::strchr(locale_name, '.');
  if (dot == nullptr) return false;
  char codeset[32];
  std::size_t length = 0;
  for (const char* at = dot + 1; *at != 0 && *at != '@'; ++at) {
    if (length + 1 >= sizeof codeset) return false;
    codeset[length++] = *at;
  }
  codeset[length] = 0;
  return is_utf8_name(codeset);
}

// True when a write to fd that failed with the current error may go on: the descriptor is
// non-blocking and full for now (a pipe that its reader drains later), and it can take bytes again.
bool may_write_again(int fd) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  struct pollfd writable {
    fd, POLLOUT, 0
  };
  if (retry_interrupted([&] { return poll(&writable, 1, -1); }) < 0) return false;
  return (writable.revents & (POLLERR | POLLNVAL)) == 0;
}

}  // namespace

bool open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is fd itself, as every number below it is open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) return false;
  }
  return true;
}

bool write_console(const ConsolePiece* pieces, std::size_t count) {
  struct iovec vectors[8];
  if (count > 8) return false;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    vectors[i].iov_base = const_cast<void*>(pieces[i].bytes);
    vectors[i].iov_len = pieces[i].length;
    total += pieces[i].length;
  }
  std::size_t first = 0;
  while (total > 0) {
    const ssize_t put = writev(STDOUT_FILENO, vectors + first, static_cast<int>(count - first));
    if (put < 0) {
      if (may_write_again(STDOUT_FILENO)) continue;
      return false;
    }
    if (put == 0) return false;
    auto rest = static_cast<std::size_t>(put);
    total -= rest;
    while (first < count && rest >= vectors[first].iov_len) {
      rest -= vectors[first].iov_len;
      ++first;
    }
    if (first < count) {
      vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + rest;
      vectors[first].iov_len -= rest;
    }
  }
  return true;
}

bool write_error_console(const void* bytes, std::size_t length) {
  const auto* text = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t put = write(STDERR_FILENO, text, length);
    if (put <= 0) {
      if (put < 0 && may_write_again(STDERR_FILENO)) continue;
      return false;
    }
    text += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

bool is_terminal(int stream) { return isatty(stream) == 1; }

std::size_t terminal_width(int stream) {
  winsize size{};
  if (ioctl(stream, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

bool console_speaks_utf8(int stream) {
  // The locale decides for a pipe or a file as for a terminal: what reads them reads the same
  // characters.
  static_cast<void>(stream);
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    utf8 = is_utf8_name(nl_langinfo(CODESET));
  } else {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value == nullptr || *value == 0) continue;
      utf8 = names_utf8_codeset(value);
      break;
    }
  }
  // Nothing else of the run depends on the locale: keys and names stay bytes.
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

// Arguments and names are bytes, as the caller gave them.
bool take_marker_bytes(char* argument) {
  static_cast<void>(argument);
  return true;
}

std::string_view name_for_console(std::string_view name, char* room, std::size_t capacity) {
  static_cast<void>(room);
  static_cast<void>(capacity);
  return name;
}

}  // namespace kalmur::platform
