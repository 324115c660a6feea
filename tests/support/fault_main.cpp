// kalmur_fault: kalmur with its file layer's test seam reachable from the command line, for the
// fault walk. The first argument is "count" (run normally and report on standard error how many
// seam operations the run did) or "K" / "K:short" (make operation K fail, or come short); the
// remaining arguments are kalmur's own.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "run/run.h"

namespace {

void report_operations() {
  std::fprintf(stderr, "operations %lu\n", kalmur::platform::operations_done());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 99;
  if (std::strcmp(argv[1], "count") != 0) {
    char* rest = nullptr;
    const unsigned long operation = std::strtoul(argv[1], &rest, 10);
    kalmur::platform::inject_fault(operation, std::strcmp(rest, ":short") == 0);
  }
  std::atexit(report_operations);
  argv[1] = argv[0];
  const int status = kalmur::run_kalmur(argc - 1, argv + 1);
  std::fflush(stdout);
  return status;
}
