/*
 * Cuts an array of records into contiguous parts of nearly equal size, sorts them side by side and
 * merges them one record at a time. SortedParts carries the state through both stages: next is
 * first a part's start, then its merge cursor, so sort_in_parts must return before next_sorted is
 * called. Cached key heads let the merge compare most parts without reading their records.
 */
#include "sort/parallel_sort.h"

#include <algorithm>

#include "sort/index_sort.h"

namespace kalmur {
namespace {

// Records that each part takes at least: fewer records are sorted by one thread, as starting a
// thread would cost more than it saves.
inline constexpr std::uint32_t PART_MIN = 16384;

void sort_part(void* context, unsigned index) {
  auto& parts = *static_cast<SortedParts*>(context);
  sort_records(parts.records + parts.next[index], parts.end[index] - parts.next[index]);
}

// True when part a's next record sorts after part b's.
bool part_later(const SortedParts& parts, const SourceHead& a, const SourceHead& b) {
  // Equal heads leave the later key bytes and the start offset undecided, so the records
  // themselves are compared.
  if (a.head != b.head) return a.head > b.head;
  return sorts_before(parts.records[parts.next[b.source]], parts.records[parts.next[a.source]]);
}

SourceHead part_head(const SortedParts& parts, unsigned part) {
  return SourceHead{key_head(parts.records[parts.next[part]]), part};
}

}  // namespace

void sort_in_parts(IndexRecord* records, std::uint32_t count, SortedParts& parts) {
  parts.records = records;
  // 40,000 records allow at most two parts; 16,383 give 0, which the clamp raises to one.
  parts.count =
      std::clamp(count / PART_MIN, 1U, std::min(platform::MOST_TASKS, platform::processor_count()));
  for (unsigned p = 0; p < parts.count; ++p) {
    // The product needs 64 bits. Each part ends where the next one starts: 50,000 records in three
    // parts are cut at 16,666 and 33,333.
    parts.next[p] = static_cast<std::uint32_t>(std::uint64_t{count} * p / parts.count);
    parts.end[p] = static_cast<std::uint32_t>(std::uint64_t{count} * (p + 1) / parts.count);
  }
  platform::run_tasks(sort_part, &parts, parts.count);
  parts.left_count = 0;
  for (unsigned p = 0; p < parts.count; ++p) {
    if (parts.next[p] < parts.end[p]) parts.left[parts.left_count++] = part_head(parts, p);
  }
}

const IndexRecord* next_sorted(SortedParts& parts) {
  if (parts.left_count == 0) return nullptr;
  unsigned first = 0;
  for (unsigned i = 1; i < parts.left_count; ++i) {
    if (part_later(parts, parts.left[first], parts.left[i])) first = i;
  }
  const unsigned part = parts.left[first].source;
  const IndexRecord* record = parts.records + parts.next[part]++;
  if (parts.next[part] < parts.end[part]) {
    parts.left[first] = part_head(parts, part);
  } else {
    // The last entry fills the gap; the order within left is free, as start offsets settle ties.
    parts.left[first] = parts.left[--parts.left_count];
  }
  return record;
}

std::size_t next_batch(SortedParts& parts, const IndexRecord** batch, const unsigned char* text,
                       std::int64_t text_start) {
  std::size_t taken = 0;
  while (taken < BATCH && (batch[taken] = next_sorted(parts)) != nullptr) {
    if (text != nullptr) {
      const unsigned char* unit = text + (batch[taken]->start_offset - text_start);
      __builtin_prefetch(unit);
      __builtin_prefetch(unit + 64);
    }
    ++taken;
  }
  return taken;
}

}  // namespace kalmur
