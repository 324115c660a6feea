#pragma once
// The marker search over a stretch of the input that no buffer holds whole: window by window, the
// windows overlapping by the marker's length less one byte, so that no occurrence across two
// windows is missed.

#include <cstddef>
#include <cstdint>

#include "io/checked_io.h"
#include "marker/marker.h"

namespace kalmur {

// Offset of the first occurrence of marker that lies wholly inside input bytes [from, to), or -1
// when there is none; never finds an empty marker. Reads through window (window_size bytes, at
// least the marker's length); an input shorter than to stops the run as changed.
std::int64_t find_in_input_or_stop(const File& input, std::int64_t from, std::int64_t to,
                                   const Marker& marker, unsigned char* window,
                                   std::size_t window_size);

}  // namespace kalmur
