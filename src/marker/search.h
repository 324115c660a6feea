#pragma once
// The one byte-pattern search of the system.

#include <cstddef>

namespace kalmur {

// 1-based position of the first occurrence of marker[0, marker_length) lying wholly inside
// text[0, text_length), or 0 when there is none; an empty marker is never found.
std::size_t find_marker(const unsigned char* text, std::size_t text_length,
                        const unsigned char* marker, std::size_t marker_length);

#ifdef KALMUR_FAULT_SEAM
// Test seam: false keeps the search to its 16-byte steps, as on a processor without AVX2; true
// allows the 32-byte steps where the processor has them (the default).
void use_avx2_search(bool allowed);
#endif

}  // namespace kalmur
