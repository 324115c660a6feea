#pragma once
// A segment's records sorted in parts, each part in key order by a worker thread of its own, and
// the merge of the parts, which hands the records over in key order. The parts with records left
// are few: the merge looks at each of them for the next record, which costs less than the steps of
// a heap.

#include <cstddef>
#include <cstdint>

#include "index/index_record.h"
#include "platform/workers.h"
#include "sort/record_order.h"

namespace kalmur {

struct SortedParts {
  IndexRecord* records = nullptr;
  unsigned count = 0;                             // parts
  std::uint32_t next[platform::MOST_TASKS] = {};  // each part's first record not yet taken
  std::uint32_t end[platform::MOST_TASKS] = {};
  SourceHead left[platform::MOST_TASKS] = {};  // the parts with records left, in no order
  unsigned left_count = 0;
};

// Records that next_batch takes at a time.
inline constexpr std::size_t BATCH = 16;

// Sorts records[0, count) in parts, equal keys in their input order, and readies their merge.
void sort_in_parts(IndexRecord* records, std::uint32_t count, SortedParts& parts);

// The next record in key order; nullptr once every record is taken.
const IndexRecord* next_sorted(SortedParts& parts);

// Takes the next records in key order into batch, up to BATCH of them, and returns how many; where
// text holds the records' units (from the input's offset text_start on), their first bytes are
// asked into the cache at once, so that the waits for units at random places in text overlap.
std::size_t next_batch(SortedParts& parts, const IndexRecord** batch, const unsigned char* text,
                       std::int64_t text_start);

}  // namespace kalmur
