#include "marker/search.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace kalmur {
namespace {

// The marker is at start when its bytes between the first and the last agree as well.
bool marker_at(const unsigned char* start, const unsigned char* marker, std::size_t marker_length) {
  return marker_length <= 2 || std::memcmp(start + 1, marker + 1, marker_length - 2) == 0;
}

#ifdef __SSE2__
inline constexpr std::size_t LANES = 16;
inline constexpr std::size_t BLOCK = 4 * LANES;

// Bit i is set where start offset start + i holds the marker's first byte and, marker_length - 1
// bytes further, its last byte.
std::uint32_t candidate_bits(const unsigned char* text, std::size_t start, std::size_t last_offset,
                             __m128i first_byte, __m128i last_byte) {
  const __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + start));
  const __m128i lasts =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + start + last_offset));
  const __m128i both =
      _mm_and_si128(_mm_cmpeq_epi8(firsts, first_byte), _mm_cmpeq_epi8(lasts, last_byte));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(both));
}

// Bit i is set as in candidate_bits, for 32 start offsets.
__attribute__((target("avx2"))) std::uint32_t candidate_bits_avx2(const unsigned char* text,
                                                                  std::size_t start,
                                                                  std::size_t last_offset,
                                                                  __m256i first_byte,
                                                                  __m256i last_byte) {
  const __m256i firsts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + start));
  const __m256i lasts =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + start + last_offset));
  const __m256i both =
      _mm256_and_si256(_mm256_cmpeq_epi8(firsts, first_byte), _mm256_cmpeq_epi8(lasts, last_byte));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(both));
}

// The start offsets from start on, in blocks of 64, where the processor has AVX2; returns the
// 1-based position of the marker, or 0 with start at the first offset not yet tested.
__attribute__((target("avx2"))) std::size_t find_in_blocks_avx2(const unsigned char* text,
                                                                std::size_t& start,
                                                                std::size_t start_count,
                                                                const unsigned char* marker,
                                                                std::size_t marker_length) {
  const std::size_t last_offset = marker_length - 1;
  const __m256i first_byte = _mm256_set1_epi8(static_cast<char>(marker[0]));
  const __m256i last_byte = _mm256_set1_epi8(static_cast<char>(marker[last_offset]));
  for (; start + BLOCK <= start_count; start += BLOCK) {
    std::uint64_t bits =
        candidate_bits_avx2(text, start, last_offset, first_byte, last_byte) |
        std::uint64_t{candidate_bits_avx2(text, start + 32, last_offset, first_byte, last_byte)}
            << 32;
    for (; bits != 0; bits &= bits - 1) {
      const auto lane = static_cast<std::size_t>(__builtin_ctzll(bits));
      if (marker_at(text + start + lane, marker, marker_length)) return start + lane + 1;
    }
  }
  return 0;
}

// Whether the 32-byte steps may run: the processor has AVX2, and no test has turned them off.
bool avx2_in_use = __builtin_cpu_supports("avx2");
#endif

// Markers of two bytes or more: many start offsets at a time are tested against the marker's first
// and last byte together, so that the many places where a marker beginning with a line end finds
// only a line end are turned down without a comparison of their own.
std::size_t find_long_marker(const unsigned char* text, std::size_t text_length,
                             const unsigned char* marker, std::size_t marker_length) {
  const std::size_t start_count = text_length - marker_length + 1;
  const std::size_t last_offset = marker_length - 1;
  std::size_t start = 0;
#ifdef __SSE2__
  if (avx2_in_use) {
    const std::size_t found = find_in_blocks_avx2(text, start, start_count, marker, marker_length);
    if (found != 0) return found;
  }
  const __m128i first_byte = _mm_set1_epi8(static_cast<char>(marker[0]));
  const __m128i last_byte = _mm_set1_epi8(static_cast<char>(marker[last_offset]));
  for (; start + BLOCK <= start_count; start += BLOCK) {
    std::uint64_t bits = 0;
    for (std::size_t part = 0; part < BLOCK / LANES; ++part) {
      bits |= std::uint64_t{candidate_bits(text, start + part * LANES, last_offset, first_byte,
                                           last_byte)}
              << (part * LANES);
    }
    for (; bits != 0; bits &= bits - 1) {
      const auto lane = static_cast<std::size_t>(__builtin_ctzll(bits));
      if (marker_at(text + start + lane, marker, marker_length)) return start + lane + 1;
    }
  }
#endif
  for (; start < start_count; ++start) {
    if (text[start] == marker[0] && text[start + last_offset] == marker[last_offset] &&
        marker_at(text + start, marker, marker_length)) {
      return start + 1;
    }
  }
  return 0;
}

#ifdef __GLIBC__
// Markers of this many bytes or more go to the C library's memmem, whose time grows with the text
// alone (a two-way search). The tests of start offsets against the first and the last byte cost a
// full comparison at every offset where a long marker that repeats itself nearly matches: a marker
// of 70000 bytes 'a' took 0.7 s a megabyte of text that nearly holds it.
inline constexpr std::size_t TWO_WAY_MIN = 256;
#endif

}  // namespace

std::size_t find_marker(const unsigned char* text, std::size_t text_length,
                        const unsigned char* marker, std::size_t marker_length) {
  if (marker_length == 0 || text_length < marker_length) return 0;
#ifdef __GLIBC__
  if (marker_length >= TWO_WAY_MIN) {
    const void* found = memmem(text, text_length, marker, marker_length);
    return found == nullptr
               ? 0
               : static_cast<std::size_t>(static_cast<const unsigned char*>(found) - text) + 1;
  }
#endif
  if (marker_length > 1) return find_long_marker(text, text_length, marker, marker_length);
  const void* found = std::memchr(text, marker[0], text_length);
  return found == nullptr
             ? 0
             : static_cast<std::size_t>(static_cast<const unsigned char*>(found) - text) + 1;
}

#ifdef KALMUR_FAULT_SEAM
void use_avx2_search(bool allowed) {
#ifdef __SSE2__
  avx2_in_use = allowed && __builtin_cpu_supports("avx2");
#else
  static_cast<void>(allowed);
#endif
}
#endif

}  // namespace kalmur
