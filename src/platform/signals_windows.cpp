// The stop signals on Windows. Ctrl+C, Ctrl+Break, the console's close, the user's logoff and the
// system's shutdown reach the process on a thread of their own: the stop action runs there, under
// a lock that the main thread takes while the stop signals are blocked. A crash of the run's own
// runs it in the unhandled-exception filter.

#include "platform/signals.h"

#include <windows.h>

namespace kalmur::platform {
namespace {

void (*stop_action)() = nullptr;

// Taken by the main thread between block_stop_signals and unblock_stop_signals, and by the console
// handler from the moment it begins to the end of the process. Never deleted: the handler may own
// it while the process ends.
struct StopLock {
  CRITICAL_SECTION section;
  StopLock() { InitializeCriticalSection(&section); }
};
StopLock stop_lock;

// Runs the stop action, then ends the process as Windows ends a process on Ctrl+C.
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  EnterCriticalSection(&stop_lock.section);
  if (stop_action != nullptr) stop_action();
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// Runs the stop action, unless a step that owns the stop lock on another thread was cut off by
// the crash (its files are then removed by the system with their last handle, at the process's
// end), and lets the crash go on to the system's own handling and exit status.
LONG WINAPI on_crash(EXCEPTION_POINTERS* exception) {
  static_cast<void>(exception);
  if (TryEnterCriticalSection(&stop_lock.section) != 0 && stop_action != nullptr) stop_action();
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void catch_stop_signals(void (*on_stop)()) {
  stop_action = on_stop;
  SetConsoleCtrlHandler(on_console_event, TRUE);
  SetUnhandledExceptionFilter(on_crash);
}

void block_stop_signals() { EnterCriticalSection(&stop_lock.section); }

void unblock_stop_signals() { LeaveCriticalSection(&stop_lock.section); }

// Windows ends no process for a write to a closed pipe: the write fails by itself.
void ignore_broken_pipe() {}

}  // namespace kalmur::platform
