#pragma once
// The fault seam inside the platform layer: every operation of the layer names itself here, so
// that a test can make any one of them fail and know which kind it failed (inject_fault in
// file_io.h). Compiled in only where KALMUR_FAULT_SEAM is defined (the fault binary and the
// tests); in the program itself the seam is empty. Passed in file_io.cpp, once for every system,
// before the bare system calls of system_calls.h, and in copy.cpp before the copy channel's own
// Linux calls (splice, the writeback request).

#include <cstddef>

#include "platform/file_io.h"

namespace kalmur::platform {

#ifdef KALMUR_FAULT_SEAM
// Counts one seam operation of kind operation; true when it is the one that a test asked to fail
// (errno is then EIO, as a disk would report it).
bool fault_here(Operation operation);

// Bytes that a short transfer moves of length before it fails (0 for a plain failure).
std::size_t short_length(std::size_t length);
#else
inline bool fault_here(Operation) { return false; }
inline std::size_t short_length(std::size_t) { return 0; }
#endif

}  // namespace kalmur::platform
