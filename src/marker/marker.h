#pragma once
// A decoded marker: bytes without a zero byte, possibly none.

#include <cstddef>

namespace kalmur {

struct Marker {
  const unsigned char* bytes = nullptr;
  std::size_t length = 0;
};

// The optional field markers of a key: nullptr for one that the call does not give.
struct KeyMarkers {
  const Marker* field = nullptr;   // the key is the rest of the line after it
  const Marker* second = nullptr;  // with field: a second key column after it
};

}  // namespace kalmur
