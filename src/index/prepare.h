#pragma once
// Input preparation: fixes the data length and makes the data end with the end marker.

#include <cstdint>

#include "marker/marker.h"
#include "run/file_ops.h"

namespace kalmur {

inline constexpr unsigned char CTRL_Z = 0x1A;

// The data length: the input's length less its trailing Ctrl-Z bytes, plus the end marker's length
// when the data did not end with it; the marker is then written into the input right behind the
// data (over the first stripped Ctrl-Z bytes) and flushed. An empty end marker is never written.
std::int64_t prepare_input(File& input, const Marker& end_marker);

}  // namespace kalmur
