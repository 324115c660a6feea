// kalmur: sorts the units of a text file by a key taken from each unit's own text.

#include <cstdio>

#include "run/messages.h"
#include "run/run.h"

int main(int argc, char** argv) {
  const int status = kalmur::run_kalmur(argc, argv);
  // Messages are the run's only report; a run whose report could not be written has not succeeded.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return kalmur::EXIT_STOPPED;
  return status;
}
