#pragma once
// The working directory of the fuzz targets that run whole phases on files: a fresh one under
// TMPDIR (fuzz/run.sh points it at its own scratch directory), with standard output on
// /dev/null, made once before the first input.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline void enter_fuzz_directory() {
  const char* base = std::getenv("TMPDIR");
  std::string directory =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kalmur-fuzz-XXXXXX";
  if (mkdtemp(directory.data()) == nullptr || chdir(directory.c_str()) != 0) std::abort();
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}
