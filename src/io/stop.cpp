#include "io/stop.h"

#include <cstdlib>

#include "io/checked_file.h"
#include "platform/file_io.h"

namespace kalmur {

namespace {

// Removes the run's files and ends it with the stop's status.
[[noreturn]] void end_stopped_run() {
  // A signal now would remove the unfinished output a second time, under a name that may be
  // another run's by then.
  hold_stop_signals();
  discard_run_files();
  std::exit(EXIT_STOPPED);
}

}  // namespace

void stop_run(MessageNumber number, const char* name) {
  say(number, name != nullptr ? name : "");
  end_stopped_run();
}

StopReason system_reason() { return system_reason(platform::last_system_error()); }

void stop_run(MessageNumber number, const std::string& name, const StopReason& reason) {
  say(number, name);
  if (reason.refusal != MESSAGE_COUNT) {
    say(reason.refusal, name);
  } else if (reason.system_error != 0) {
    print_error_reason(name, reason.system_error);
  }
  end_stopped_run();
}

namespace {

// The discards of the files that a run may have, in static storage for the signal handler.
inline constexpr int MOST_DISCARDS = 4;
void (*discards[MOST_DISCARDS])() = {};

}  // namespace

void register_discard(void (*discard)()) {
  for (auto& slot : discards) {
    if (slot == discard) return;
    if (slot == nullptr) {
      slot = discard;
      return;
    }
  }
}

void discard_run_files() {
  for (auto* discard : discards) {
    if (discard != nullptr) discard();
  }
}

}  // namespace kalmur
