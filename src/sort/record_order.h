#pragma once
// The order of the sort, for the inner loops of the sort and the merge to inline: keys compare as
// unsigned bytes up to and including their terminator, eight bytes at a time, as big-endian
// numbers; among equal keys the start offset, which is the input order, decides.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "index/index_record.h"

namespace kalmur {

inline constexpr std::size_t WORD_SIZE = 8;
static_assert(KEY_FIELD_SIZE % WORD_SIZE == 0);

// The 8 key bytes from bytes on as a big-endian number: numbers compare as the bytes do.
inline std::uint64_t key_word(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, WORD_SIZE);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// The bit 0x80 of every byte of word that is 0, and no other bit.
inline std::uint64_t zero_bytes_of(std::uint64_t word) {
  constexpr std::uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((word & LOW_SEVEN) + LOW_SEVEN) | word | LOW_SEVEN);
}

// Negative, 0 or positive as a's key sorts before, with or after b's.
inline int key_order(const IndexRecord& a, const IndexRecord& b) {
  // Eight bytes at a time, bounded by the key field, so a record read back without a terminator
  // cannot lead the comparison past its key. Within a word the first differing byte decides,
  // unless a terminator (in both keys alike) stands before it.
  for (std::size_t at = 0; at < KEY_FIELD_SIZE; at += WORD_SIZE) {
    const std::uint64_t a_word = key_word(a.key + at);
    const std::uint64_t b_word = key_word(b.key + at);
    const std::uint64_t ends = zero_bytes_of(a_word);
    const std::uint64_t differ = a_word ^ b_word;
    if (differ == 0) {
      if (ends != 0) return 0;
      continue;
    }
    // Bytes counted from the word's first, which is its most significant.
    if (ends != 0 && std::countl_zero(ends) / 8 < std::countl_zero(differ) / 8) return 0;
    return a_word < b_word ? -1 : 1;
  }
  return 0;
}

// The first 8 bytes of record's key as a big-endian number, the bytes from its terminator on 0:
// where the heads of two records differ, they order the records as key_order does.
inline std::uint64_t key_head(const IndexRecord& record) {
  const std::uint64_t word = key_word(record.key);
  const std::uint64_t ends = zero_bytes_of(word);
  if (ends == 0) return word;
  const int kept_bits = std::countl_zero(ends) / 8 * 8;
  return kept_bits == 0 ? 0 : word & ~(~std::uint64_t{0} >> kept_bits);
}

// A source of records in key order that a merge draws from (a sorted part of a segment, a stored
// segment) and the key head of its next record, so that most comparisons between the sources
// compare numbers and read no record.
struct SourceHead {
  std::uint64_t head = 0;
  std::uint32_t source = 0;
};

// True when a sorts before b in the order of the whole sort: by key, and among equal keys by start
// offset, which is the input order (every unit starts at its own offset).
inline bool sorts_before(const IndexRecord& a, const IndexRecord& b) {
  const int order = key_order(a, b);
  return order != 0 ? order < 0 : a.start_offset < b.start_offset;
}

}  // namespace kalmur
