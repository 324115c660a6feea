#pragma once
// The one retry of system calls that a signal cut short, for the POSIX files of the platform layer.

#include <cerrno>

namespace kalmur::platform {

// Calls call until it returns anything but a failure by an interrupting signal (a negative result
// with errno EINTR), and returns that result.
template <typename Call>
auto retry_interrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

}  // namespace kalmur::platform
