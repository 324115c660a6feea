#include "output/index_sort.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kalmur {
namespace {

inline constexpr std::size_t WORD_SIZE = 8;
static_assert(KEY_FIELD_SIZE % WORD_SIZE == 0);

// The 8 key bytes from bytes on as a big-endian number: numbers compare as the bytes do.
inline std::uint64_t load_word(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, WORD_SIZE);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// The bit 0x80 of every byte of word that is 0, and no other bit.
inline std::uint64_t zero_bytes(std::uint64_t word) {
  constexpr std::uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((word & LOW_SEVEN) + LOW_SEVEN) | word | LOW_SEVEN);
}

// compare_sort_keys, for the sort's inner loop to inline.
inline int key_order(const IndexRecord& a, const IndexRecord& b) {
  // Eight bytes at a time, bounded by the key field, so a record read back without a terminator
  // cannot lead the comparison past its key. Within a word the first differing byte decides,
  // unless a terminator (in both keys alike) stands before it.
  for (std::size_t at = 0; at < KEY_FIELD_SIZE; at += WORD_SIZE) {
    const std::uint64_t a_word = load_word(a.key + at);
    const std::uint64_t b_word = load_word(b.key + at);
    const std::uint64_t ends = zero_bytes(a_word);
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

inline bool record_order(const IndexRecord& a, const IndexRecord& b) {
  const int order = key_order(a, b);
  return order != 0 ? order < 0 : a.start_offset < b.start_offset;
}

}  // namespace

int compare_sort_keys(const IndexRecord& a, const IndexRecord& b) { return key_order(a, b); }

bool sorts_before(const IndexRecord& a, const IndexRecord& b) { return record_order(a, b); }

void sort_records(IndexRecord* records, std::uint32_t count) {
  // Start offsets differ from unit to unit, so no two records are equal in this order: any sort,
  // stable or not, gives the same result.
  std::sort(records, records + count,
            [](const IndexRecord& a, const IndexRecord& b) { return record_order(a, b); });
}

void sort_index(ControlFile& control, std::uint32_t unit_count) {
  auto* records =
      static_cast<IndexRecord*>(allocate_or_stop(std::size_t{unit_count} * sizeof(IndexRecord)));
  read_index(control, unit_count, records);
  print_message(MSG_SORT_PHASE);
  // The records stand in input order, so their start offsets rise: equal keys keep that order,
  // as a stable sort would, without its extra memory.
  sort_records(records, unit_count);
  write_index(control, unit_count, records);
  release_block(records);
}

}  // namespace kalmur
