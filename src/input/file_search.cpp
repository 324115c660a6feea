/*
 * Scans a file range front to back through the caller's buffer, overwriting it with each read, and
 * returns at the first match.
 */
#include "input/file_search.h"

#include <algorithm>

#include "marker/search.h"

namespace kalmur {

std::int64_t find_in_input_or_stop(const File& input, std::int64_t from, std::int64_t to,
                                   const Marker& marker, unsigned char* window,
                                   std::size_t window_size) {
  const auto marker_length = static_cast<std::int64_t>(marker.length);
  // As the marker fits the window, each full window moves start on by at least one byte, so the
  // loop ends.
  if (marker.length == 0 || marker.length > window_size || to - from < marker_length) return -1;
  std::int64_t start = from;
  for (;;) {
    const auto fill = static_cast<std::size_t>(
        std::min<std::int64_t>(to - start, static_cast<std::int64_t>(window_size)));
    read_exact_or_stop(input, start, window, fill, MSG_INPUT_CHANGED);
    const std::size_t found = find_marker(window, fill, marker.bytes, marker.length);
    // The position found is 1-based, 0 meaning no match: 1 in a window read from offset 100 gives
    // 100.
    if (found != 0) return start + static_cast<std::int64_t>(found) - 1;
    if (start + static_cast<std::int64_t>(fill) >= to) return -1;
    // The next window begins at the first start offset that this one could not test whole.
    start += static_cast<std::int64_t>(fill) - marker_length + 1;
  }
}

}  // namespace kalmur
