// Marker search: a result is an occurrence inside the range and no earlier one exists; 0 means
// there is none at all; an empty marker is never found.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "marker/search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Bit 6 of the first byte asks for a marker of 256 bytes or more, which the C library's search
  // finds where there is one; the high bit chooses between the 16-byte and, where there is AVX2,
  // the 32-byte steps of the search.
  const std::size_t marker_length = ((data[0] & 0x40) != 0 ? 256 : 0) + data[0] % 8;
  kalmur::use_avx2_search((data[0] & 0x80) != 0);
  if (size < 1 + marker_length) return 0;
  const unsigned char* marker = data + 1;
  const unsigned char* text = data + 1 + marker_length;
  const std::size_t text_length = size - 1 - marker_length;
  const std::size_t found = kalmur::find_marker(text, text_length, marker, marker_length);
  std::size_t first = 0;
  if (marker_length > 0) {
    for (std::size_t s = 0; s + marker_length <= text_length; ++s) {
      if (std::memcmp(text + s, marker, marker_length) == 0) {
        first = s + 1;
        break;
      }
    }
  }
  if (found != first) std::abort();
  return 0;
}
