#include "output/index_sort.h"

#include <algorithm>

namespace kalmur {
namespace {

// One record as the sort moves it: its key's prefix, its start offset, and where it stands.
struct SortEntry {
  KeyPrefix prefix;
  std::uint32_t index;
  std::int32_t start_offset;
};

// The order of sorts_before, from the prefixes and start offsets alone where they decide: only
// keys that share 16 bytes without ending there are compared in full.
bool prefix_order(const KeyPrefix& a, std::int32_t a_start, const IndexRecord& a_record,
                  const KeyPrefix& b, std::int32_t b_start, const IndexRecord& b_record) {
  if (a.high != b.high) return a.high < b.high;
  if (a.low != b.low) return a.low < b.low;
  if ((a.low & 0xFF) != 0) {
    const int order = compare_sort_keys(a_record, b_record);
    if (order != 0) return order < 0;
  }
  return a_start < b_start;
}

// Index of an entry whose record is in its sorted place.
inline constexpr std::uint32_t PLACED = 0xFFFFFFFF;

}  // namespace

int compare_sort_keys(const IndexRecord& a, const IndexRecord& b) {
  // Bounded by the key field, so a record read back without a terminator cannot lead the
  // comparison past its key.
  for (std::size_t i = 0; i < KEY_FIELD_SIZE; ++i) {
    if (a.key[i] != b.key[i]) return a.key[i] < b.key[i] ? -1 : 1;
    if (a.key[i] == 0) return 0;
  }
  return 0;
}

KeyPrefix key_prefix(const IndexRecord& record) {
  KeyPrefix prefix;
  bool ended = false;
  for (std::size_t i = 0; i < 16; ++i) {
    const unsigned char byte = ended ? 0 : record.key[i];
    ended = byte == 0;
    std::uint64_t& half = i < 8 ? prefix.high : prefix.low;
    half = half << 8 | byte;
  }
  return prefix;
}

bool sorts_before(const IndexRecord& a, const KeyPrefix& a_prefix, const IndexRecord& b,
                  const KeyPrefix& b_prefix) {
  return prefix_order(a_prefix, a.start_offset, a, b_prefix, b.start_offset, b);
}

void sort_records(IndexRecord* records, std::uint32_t count) {
  auto* entries =
      static_cast<SortEntry*>(allocate_or_stop(std::size_t{count} * sizeof(SortEntry)));
  for (std::uint32_t i = 0; i < count; ++i) {
    entries[i] = SortEntry{key_prefix(records[i]), i, records[i].start_offset};
  }
  // Every unit starts at its own offset, so no two entries are equal: the order is the same for
  // any sort, stable or not.
  std::sort(entries, entries + count, [records](const SortEntry& a, const SortEntry& b) {
    return prefix_order(a.prefix, a.start_offset, records[a.index], b.prefix, b.start_offset,
                        records[b.index]);
  });
  // Entry k names the record that belongs at place k: the records move there cycle by cycle.
  for (std::uint32_t first = 0; first < count; ++first) {
    if (entries[first].index == PLACED) continue;
    const IndexRecord held = records[first];
    std::uint32_t place = first;
    for (;;) {
      const std::uint32_t from = entries[place].index;
      entries[place].index = PLACED;
      if (from == first) {
        records[place] = held;
        break;
      }
      records[place] = records[from];
      place = from;
    }
  }
  release_block(entries);
}

void sort_index(ControlFile& control, std::uint32_t unit_count) {
  auto* records =
      static_cast<IndexRecord*>(allocate_or_stop(std::size_t{unit_count} * sizeof(IndexRecord)));
  read_index(control, unit_count, records);
  print_message(MSG_SORT_PHASE);
  // The records stand in input order, so their start offsets rise: equal keys keep that order.
  sort_records(records, unit_count);
  write_index(control, unit_count, records);
  release_block(records);
}

}  // namespace kalmur
