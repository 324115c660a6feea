#include "marker/search.h"

#include <cstring>

namespace kalmur {

std::size_t find_marker(const unsigned char* text, std::size_t text_length,
                        const unsigned char* marker, std::size_t marker_length) {
  if (marker_length == 0 || text_length < marker_length) return 0;
  // Candidates are the places of the marker's first byte up to the last start that still leaves
  // room for the whole marker; only there is the rest compared.
  const unsigned char* const last_start = text + (text_length - marker_length);
  const unsigned char* candidate = text;
  while (candidate <= last_start) {
    const auto remaining = static_cast<std::size_t>(last_start - candidate) + 1;
    candidate = static_cast<const unsigned char*>(std::memchr(candidate, marker[0], remaining));
    if (candidate == nullptr) return 0;
    // The marker's last byte is tested before the bytes between, so that the many candidates of a
    // marker that begins with a line end are mostly turned down without a call.
    if (candidate[marker_length - 1] == marker[marker_length - 1] &&
        std::memcmp(candidate + 1, marker + 1, marker_length - 1) == 0) {
      return static_cast<std::size_t>(candidate - text) + 1;
    }
    ++candidate;
  }
  return 0;
}

}  // namespace kalmur
