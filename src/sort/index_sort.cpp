#include "sort/index_sort.h"

#include <algorithm>

namespace kalmur {

int compare_sort_keys(const IndexRecord& a, const IndexRecord& b) { return key_order(a, b); }

void sort_records(IndexRecord* records, std::uint32_t count) {
  // Start offsets differ from unit to unit, so no two records are equal in this order: any sort,
  // stable or not, gives the same result.
  std::sort(records, records + count,
            [](const IndexRecord& a, const IndexRecord& b) { return sorts_before(a, b); });
}

void sort_index(ControlFile& control, IndexRecord* records, std::uint32_t unit_count) {
  say(MSG_SORT_PHASE);
  // The records stand in input order, so their start offsets rise: equal keys keep that order,
  // as a stable sort would, without its extra memory.
  sort_records(records, unit_count);
  write_index(control, unit_count, records);
}

}  // namespace kalmur
