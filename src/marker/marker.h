#pragma once
// A decoded marker: bytes without a zero byte, possibly none.

#include <cstddef>

namespace kalmur {

struct Marker {
  const unsigned char* bytes = nullptr;
  std::size_t length = 0;
};

}  // namespace kalmur
