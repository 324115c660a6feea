#pragma once
// The fault seam inside the platform layer: every operation of the layer counts itself here, so
// that a test can make any one of them fail (inject_fault in file_io.h). Included only by the
// layer's own files.

#include <cstddef>

namespace kalmur::platform {

// Counts one seam operation; true when it is the one that a test asked to fail.
bool fault_here();

// Bytes that a short transfer moves of length before it fails (0 for a plain failure).
std::size_t short_length(std::size_t length);

}  // namespace kalmur::platform
