#include "io/stop.h"

#include <cstdlib>

#include "io/checked_file.h"
#include "io/merge_storage.h"
#include "io/unfinished_output.h"
#include "platform/file_io.h"

namespace kalmur {

void stop_run(MessageNumber number, const char* name) {
  if (number == MSG_REPORT_FAILED) {
    print_error_message(number);
  } else if (name != nullptr) {
    print_message_with_name(number, name);
  } else {
    print_message(number);
  }
  // A signal now would remove the unfinished output a second time, under a name that may be
  // another run's by then.
  hold_stop_signals();
  discard_run_files();
  std::exit(EXIT_STOPPED);
}

StopReason system_reason() { return StopReason{platform::last_system_error(), MESSAGE_COUNT}; }

void stop_run(MessageNumber number, const std::string& name, const StopReason& reason) {
  if (number == MSG_NOT_FOUND) {
    print_message(number);
  } else {
    print_message_with_name(number, name);
  }
  if (reason.refusal != MESSAGE_COUNT) {
    print_error_line(reason.refusal, name);
  } else if (reason.system_error != 0) {
    print_error_reason(name, reason.system_error);
  }
  hold_stop_signals();
  discard_run_files();
  std::exit(EXIT_STOPPED);
}

void discard_run_files() {
  discard_unfinished_output();
  discard_merge_storage();
}

}  // namespace kalmur
