#include "platform/console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace kalmur::platform {
namespace {

inline constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void (*stop_action)() = nullptr;

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : STOP_SIGNALS) sigaddset(&set, number);
  return set;
}

// Runs the run's cleanup, then ends the process by the signal itself, so that the parent sees how
// it ended.
void on_stop_signal(int number) {
  if (stop_action != nullptr) stop_action();
  signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(number);
  _exit(128 + number);
}

bool equal_ignoring_case(const char* text, const char* lower) {
  for (; *lower != 0; ++text, ++lower) {
    const char letter = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
    if (letter != *lower) return false;
  }
  return *text == 0;
}

bool is_utf8_name(const char* codeset) {
  return equal_ignoring_case(codeset, "utf-8") || equal_ignoring_case(codeset, "utf8");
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
      if (errno == EINTR) continue;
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
      if (put < 0 && errno == EINTR) continue;
      return false;
    }
    text += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

namespace {

// True when fd is a terminal whose locale's character set is UTF-8.
bool terminal_speaks_utf8(int fd) {
  if (isatty(fd) != 1) return false;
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

}  // namespace

bool console_speaks_utf8() { return terminal_speaks_utf8(STDOUT_FILENO); }

bool error_console_speaks_utf8() { return terminal_speaks_utf8(STDERR_FILENO); }

void catch_stop_signals(void (*on_stop)()) {
  stop_action = on_stop;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  action.sa_mask = stop_signal_set();
  for (const int number : STOP_SIGNALS) {
    struct sigaction previous;
    // A signal that the caller ignores (nohup, `trap '' PIPE`) stays ignored.
    if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

void hold_stop_signals() {
  const sigset_t set = stop_signal_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release_stop_signals() {
  const sigset_t set = stop_signal_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

}  // namespace kalmur::platform
