#include "marker/upcase.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/ascii.h"

namespace kalmur {
namespace {

inline constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101;
inline constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;

// The high bit of every byte of word that is one of 'a' to 'z'. Each byte's low seven bits plus
// 0x80 - 'a' reach 0x80 from 'a' on, plus 0x80 - '{' from '{' on; no sum carries into the next
// byte. A byte from 0x80 up is no letter.
constexpr std::uint64_t lower_case_bytes(std::uint64_t word) {
  const std::uint64_t low_bits = word & ~HIGH_BITS;
  const std::uint64_t from_a = low_bits + EVERY_BYTE * (0x80 - 'a');
  const std::uint64_t from_brace = low_bits + EVERY_BYTE * (0x80 - '{');
  return from_a & ~from_brace & ~word & HIGH_BITS;
}

}  // namespace

void upcase_ascii(unsigned char* text) {
  for (; *text != 0; ++text) *text = platform::ascii_upper(*text);
}

void upcase_ascii_in_field(unsigned char* field, std::size_t field_size) {
  // The words are taken with their first byte lowest.
  if constexpr (std::endian::native != std::endian::little) {
    upcase_ascii(field);
  } else {
    std::size_t at = 0;
    for (; at + 8 <= field_size; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, field + at, 8);
      // The lowest high bit set marks the word's first zero byte exactly; those above it may
      // be wrong, and do not count.
      const std::uint64_t zeros = (word - EVERY_BYTE) & ~word & HIGH_BITS;
      std::uint64_t lower = lower_case_bytes(word);
      if (zeros != 0) lower &= (zeros & (~zeros + 1)) - 1;
      // A letter's high bit, moved to 0x20, takes away the bit of its lower case.
      word ^= lower >> 2;
      std::memcpy(field + at, &word, 8);
      if (zeros != 0) return;
    }
    if (at < field_size) upcase_ascii(field + at);
  }
}

}  // namespace kalmur
