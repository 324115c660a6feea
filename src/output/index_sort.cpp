#include "output/index_sort.h"

#include <algorithm>

namespace kalmur {

int compare_sort_keys(const IndexRecord& a, const IndexRecord& b) {
  // Bounded by the key field, so a record read back without a terminator cannot lead the
  // comparison past its key.
  for (std::size_t i = 0; i < KEY_FIELD_SIZE; ++i) {
    if (a.key[i] != b.key[i]) return a.key[i] < b.key[i] ? -1 : 1;
    if (a.key[i] == 0) return 0;
  }
  return 0;
}

void sort_index(ControlFile& control, std::uint32_t unit_count) {
  auto* records =
      static_cast<IndexRecord*>(allocate_or_stop(std::size_t{unit_count} * sizeof(IndexRecord)));
  read_index(control, unit_count, records);
  print_message(MSG_SORT_PHASE);
  // The records stand in input order, so their start offsets rise: equal keys keep that order,
  // as a stable sort would, without its extra memory.
  std::sort(records, records + unit_count, [](const IndexRecord& a, const IndexRecord& b) {
    const int order = compare_sort_keys(a, b);
    return order != 0 ? order < 0 : a.start_offset < b.start_offset;
  });
  write_index(control, unit_count, records);
  release_block(records);
}

}  // namespace kalmur
