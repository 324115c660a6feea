#include "output/run_merge.h"

#include <algorithm>

#include "output/index_sort.h"

namespace kalmur {
namespace {

std::uint32_t merge_budget = MERGE_BUDGET_RECORDS;

std::int64_t record_offset(std::uint64_t number) {
  return static_cast<std::int64_t>(number * INDEX_RECORD_SIZE);
}

// Reads count records from number first on into records, by one read; each 64-byte record is
// decoded where it was read.
void load_records(const File& file, std::uint64_t first, std::size_t count, IndexRecord* records) {
  read_exact_or_stop(file, record_offset(first), records, count * INDEX_RECORD_SIZE,
                     MSG_CONTROL_FILE_DAMAGED);
  for (std::size_t i = 0; i < count; ++i) {
    records[i] = decode_index_record(reinterpret_cast<const unsigned char*>(records + i));
  }
}

// Writes records[0, count) as records first on, by one write; the records are encoded in place,
// so records holds their file bytes afterwards.
void store_records(const File& file, std::uint64_t first, std::size_t count, IndexRecord* records) {
  for (std::size_t i = 0; i < count; ++i) {
    const IndexRecord record = records[i];
    encode_index_record(record, reinterpret_cast<unsigned char*>(records + i));
  }
  write_exact_or_stop(file, record_offset(first), records, count * INDEX_RECORD_SIZE);
}

// One sorted run in the merge storage and the part of it that waits in memory.
struct MergeRun {
  std::uint64_t next = 0;  // number of the first record not yet loaded
  std::uint64_t end = 0;   // one past the run's last record
  IndexRecord* buffer = nullptr;
  std::size_t loaded = 0;  // records in buffer
  std::size_t taken = 0;   // of them already merged
};

// Loads the run's next records into its buffer of capacity records; false when it has none left.
bool refill(MergeRun& run, const File& storage, std::size_t capacity) {
  if (run.next == run.end) return false;
  run.loaded = static_cast<std::size_t>(std::min<std::uint64_t>(run.end - run.next, capacity));
  load_records(storage, run.next, run.loaded, run.buffer);
  run.next += run.loaded;
  run.taken = 0;
  return true;
}

// Sorts the records in runs of budget records each and writes each run to the storage at the
// place of its records; returns the number of runs.
std::uint32_t write_sorted_runs(ControlFile& control, std::uint32_t unit_count,
                                std::uint32_t budget, const File& storage) {
  auto* records =
      static_cast<IndexRecord*>(allocate_or_stop(std::size_t{budget} * sizeof(IndexRecord)));
  std::uint32_t run_count = 0;
  for (std::uint32_t first = 0; first < unit_count; first += std::min(budget, unit_count - first)) {
    const std::uint32_t count = std::min(budget, unit_count - first);
    load_records(control.file, first, count, records);
    if (run_count == 0) print_message(MSG_SORT_PHASE);
    sort_records(records, count);
    store_records(storage, first, count, records);
    ++run_count;
  }
  release_block(records);
  return run_count;
}

// Merges the run_count runs of the storage, each of budget records but the last, into the control
// file's records 0 to unit_count - 1. The budget's memory is shared by the runs' buffers and the
// output's.
void merge_runs(ControlFile& control, std::uint32_t unit_count, std::uint32_t budget,
                std::uint32_t run_count, const File& storage) {
  const std::size_t share = std::max<std::size_t>(1, budget / (std::size_t{run_count} + 1));
  auto* buffers = static_cast<IndexRecord*>(
      allocate_or_stop((std::size_t{run_count} + 1) * share * sizeof(IndexRecord)));
  auto* runs = static_cast<MergeRun*>(allocate_or_stop(run_count * sizeof(MergeRun)));
  auto* heap = static_cast<std::uint32_t*>(allocate_or_stop(run_count * sizeof(std::uint32_t)));
  IndexRecord* const output = buffers + std::size_t{run_count} * share;

  // The heap's top is the run whose next record sorts first.
  const auto later = [runs](std::uint32_t a, std::uint32_t b) {
    return sorts_before(runs[b].buffer[runs[b].taken], runs[a].buffer[runs[a].taken]);
  };
  std::uint32_t heap_size = 0;
  for (std::uint32_t r = 0; r < run_count; ++r) {
    const std::uint64_t first = std::uint64_t{r} * budget;
    runs[r] = MergeRun{first, std::min<std::uint64_t>(first + budget, unit_count),
                       buffers + std::size_t{r} * share, 0, 0};
    if (refill(runs[r], storage, share)) heap[heap_size++] = r;
  }
  std::make_heap(heap, heap + heap_size, later);

  std::uint64_t written = 0;
  std::size_t waiting = 0;
  while (heap_size > 0) {
    std::pop_heap(heap, heap + heap_size, later);
    MergeRun& run = runs[heap[heap_size - 1]];
    output[waiting++] = run.buffer[run.taken++];
    if (run.taken < run.loaded || refill(run, storage, share)) {
      std::push_heap(heap, heap + heap_size, later);
    } else {
      --heap_size;
    }
    if (waiting == share || heap_size == 0) {
      store_records(control.file, written, waiting, output);
      written += waiting;
      waiting = 0;
    }
  }
  release_block(heap);
  release_block(runs);
  release_block(buffers);
}

}  // namespace

void sort_index_bounded(ControlFile& control, std::uint32_t unit_count, MergeStorage& storage) {
  const std::uint32_t budget = merge_budget;
  if (unit_count <= budget) {
    sort_index(control, unit_count);
    return;
  }
  flush_index_records(control);
  const std::uint32_t run_count = write_sorted_runs(control, unit_count, budget, storage.file);
  merge_runs(control, unit_count, budget, run_count, storage.file);
}

#ifdef KALMUR_FAULT_SEAM
void set_merge_budget(std::uint32_t records) {
  merge_budget = records == 0 ? MERGE_BUDGET_RECORDS : records;
}
#endif

}  // namespace kalmur
