// kalmur_fault.exe: kalmur.exe with the file layer's fault seam reachable from the command line,
// for the Windows tests that end a run at a chosen point. The first argument says what to do, the
// remaining arguments are kalmur's own:
//   trace      run normally; print the kind of every seam operation on standard error, one a line
//   K          make seam operation K fail: the run stops there by its own stop path
//   end:K      end the process with TerminateProcess just before seam operation K, as a kill or
//              another process ending it would: no code of the run's own runs after it
//   crash:K    write through a null pointer just before seam operation K, as a crash of the run's
//              own would: the unhandled-exception filter runs
//   wait:K     print "waiting <process id>" on standard error just before seam operation K and
//              wait there, so that a test can end the process from outside
//   hold:S     no run: open the file named by the next argument, sharing it as S says (any of r,
//              w and d: reading, writing, deletion), print "holding" on standard error and wait
//              until the process is ended
//   terminate:P  no run: end the process with the id P by TerminateProcess, as another program
//              ends one (status 0 when it could)

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/file_io.h"
#include "run/run.h"

namespace {

unsigned long chosen_operation = 0;

void trace_here(unsigned long, kalmur::platform::Operation operation) {
  std::fprintf(stderr, "%s\n", kalmur::platform::operation_name(operation));
}

void end_here(unsigned long operation, kalmur::platform::Operation) {
  if (operation == chosen_operation) TerminateProcess(GetCurrentProcess(), 9);
}

// Never null to the compiler, which may not drop the write.
int* volatile nowhere = nullptr;

void crash_here(unsigned long operation, kalmur::platform::Operation) {
  if (operation == chosen_operation) *nowhere = 1;
}

void wait_here(unsigned long operation, kalmur::platform::Operation) {
  if (operation != chosen_operation) return;
  std::fprintf(stderr, "waiting %lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
  std::fflush(stderr);
  Sleep(INFINITE);
}

}  // namespace

int wmain(int argc, wchar_t** wide_argv) {
  if (argc < 2) return 99;
  char** argv = kalmur::platform::arguments_in_utf8(argc, wide_argv);
  const char* mode = argv[1];
  const auto chosen = [&](const char* prefix,
                          void (*hook)(unsigned long, kalmur::platform::Operation)) {
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(mode, prefix, length) != 0) return false;
    chosen_operation = std::strtoul(mode + length, nullptr, 10);
    kalmur::platform::set_operation_hook(hook);
    return true;
  };
  if (std::strncmp(mode, "hold:", 5) == 0 && argc > 2) {
    DWORD sharing = 0;
    if (std::strchr(mode + 5, 'r') != nullptr) sharing |= FILE_SHARE_READ;
    if (std::strchr(mode + 5, 'w') != nullptr) sharing |= FILE_SHARE_WRITE;
    if (std::strchr(mode + 5, 'd') != nullptr) sharing |= FILE_SHARE_DELETE;
    const HANDLE held = CreateFileW(wide_argv[2], GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    std::fprintf(stderr, "holding\n");
    std::fflush(stderr);
    Sleep(INFINITE);
  }
  if (std::strncmp(mode, "terminate:", 10) == 0) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                       static_cast<DWORD>(std::strtoul(mode + 10, nullptr, 10)));
    if (process == nullptr || TerminateProcess(process, 1) == 0) return 1;
    WaitForSingleObject(process, INFINITE);
    return 0;
  }
  if (std::strcmp(mode, "trace") == 0) {
    kalmur::platform::set_operation_hook(trace_here);
  } else if (!chosen("end:", end_here) && !chosen("crash:", crash_here) &&
             !chosen("wait:", wait_here)) {
    kalmur::platform::inject_fault(std::strtoul(mode, nullptr, 10), false);
  }
  argv[1] = argv[0];
  return kalmur::run_kalmur(argc - 1, argv + 1);
}
