#include "io/stop.h"

#include <cstdlib>

#include "io/control_rewrite.h"
#include "io/merge_storage.h"
#include "io/progress.h"
#include "io/unfinished_output.h"
#include "platform/file_io.h"
#include "platform/signals.h"

namespace kalmur {

namespace {

// Removes the run's files and ends it with the stop's status.
[[noreturn]] void end_stopped_run() {
  // A signal now would remove the unfinished output a second time, under a name that may be
  // another run's by then.
  block_stop_signals();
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
  if (reason.refusal) {
    say(*reason.refusal, name);
  } else if (reason.system_error != 0) {
    print_error_reason(name, reason.system_error);
  }
  end_stopped_run();
}

void block_stop_signals() { platform::block_stop_signals(); }

void unblock_stop_signals() { platform::unblock_stop_signals(); }

#ifdef KALMUR_FAULT_SEAM
namespace {

void (*discard_hook)() = nullptr;

}  // namespace

void set_discard_hook(void (*hook)()) { discard_hook = hook; }
#endif

void discard_run_files() {
  end_progress();
#ifdef KALMUR_FAULT_SEAM
  if (discard_hook != nullptr) discard_hook();
#endif
  discard_unfinished_output();
  discard_merge_storage();
  cut_rewritten_control_file();
}

}  // namespace kalmur
