#include "sort/external_sort.h"

#include <algorithm>
#include <cstring>

#include "io/progress.h"
#include "io/resources.h"
#include "output/sorted_writer.h"
#include "sort/parallel_sort.h"

namespace kalmur {
namespace {

std::uint32_t record_budget = MERGE_BUDGET_RECORDS;
std::size_t text_budget = MERGE_BUDGET_TEXT;
std::size_t kept_average_max = KEPT_UNIT_AVERAGE_MAX;

// The merge gives back the storage's bytes that it has read in pieces of at least a 64th of the
// unit budget: fewer, larger discards, while the pages given back are still a small part of what
// the merge holds.
inline constexpr std::size_t DISCARD_SHARE = 64;
// How far ahead of a segment's next record and next unit byte the merge asks for them.
inline constexpr std::size_t PREFETCH_RECORDS = 4;
inline constexpr std::int64_t PREFETCH_BYTES = 512;

// The plan of blocks that the writer may keep in bytes of memory (at least 1 block).
std::size_t plan_capacity_of(std::size_t bytes) {
  return std::max<std::size_t>(1, bytes / sizeof(GatherRange));
}

// The memory that the writer gathers through, from what the sort reserved: where units are kept,
// their bytes come from memory or the storage, and the writer gathers them through its two
// buffers, one filled while the other's bytes are written behind it; where none is, the writer
// reads the units from the input into units (units_size bytes, which no segment needs then), many
// at once, planned in the staging buffer.
WriterMemory writer_memory(const ExternalSort& sort, bool kept, unsigned char* units,
                           std::size_t units_size) {
  if (kept) {
    return WriterMemory{sort.writer_buffers, sort.writer_half, nullptr, 0,
                        sort.writer_buffers + sort.writer_half};
  }
  return WriterMemory{units, units_size, reinterpret_cast<GatherRange*>(sort.staging.units),
                      plan_capacity_of(STAGING_SIZE)};
}

// The records in input order, as the scan hands them over: each must lie within the data, which
// ends at data_end, behind the one before it, which ended at after. The sort trusts no record, as
// the writer does.
void check_record(const IndexRecord& record, std::int64_t after, std::int64_t data_end,
                  const File& control) {
  if (record.start_offset < after || record.end_offset <= record.start_offset ||
      record.end_offset > data_end) {
    stop_run(MSG_CONTROL_FILE_DAMAGED, control.name.c_str());
  }
}

// A segment of short units that lie within the byte budget is kept in memory: its bytes of the
// input, read by one read into text (text_capacity bytes), or where the scan left the whole data
// in that memory, the bytes there, unread. A segment of longer units is not (false): each of its
// units is read from the input when it is written, which costs less than the way through the
// storage. The read's outcome and the system's number go to store.
bool read_segment_units(const ExternalSort& sort, SegmentStore& store) {
  if (store.count == 0) return false;
  const std::int64_t segment_start = store.records[0].start_offset;
  const auto length = static_cast<std::size_t>(store.after - segment_start);
  if (length > sort.text_capacity || length >= kept_average_max * store.count) return false;
  if (sort.data_in_memory) {
    store.text_start = 0;
    return true;
  }
  store.text_start = segment_start;
  store.read = try_read_at(*sort.input, segment_start, store.text, length);
  if (store.read != platform::Transfer::DONE) store.read_error = platform::last_system_error();
  return true;
}

// Records on their way into the control file in key order, many at a time: room for capacity of
// them, count of them waiting there, written records before them.
struct WaitingRecords {
  IndexRecord* records = nullptr;
  std::size_t capacity = 0;
  std::size_t count = 0;
  std::uint64_t written = 0;
};

// Writes the records that wait, if any, behind those written.
void write_waiting_records_or_stop(ControlFile& control, WaitingRecords& waiting) {
  if (waiting.count == 0) return;
  write_index_records_or_stop(control, waiting.written, waiting.count, waiting.records);
  waiting.written += waiting.count;
  waiting.count = 0;
}

// Puts record behind the records that wait; a full room of them goes into the control file.
void add_waiting_record_or_stop(ControlFile& control, WaitingRecords& waiting,
                                const IndexRecord& record) {
  waiting.records[waiting.count++] = record;
  if (waiting.count == waiting.capacity) write_waiting_records_or_stop(control, waiting);
}

// Stops the run where the read of store's units failed, as read_exact_or_stop does.
void stop_on_failed_read(const File& input, const SegmentStore& store) {
  if (store.read != platform::Transfer::DONE)
    stop_on_read(input, store.read, store.read_error, MSG_INPUT_CHANGED);
}

// Merges the segments of the storage into the control file's records, from 0 on, and the units into
// the output. The segments' buffers and the control file's share as much memory as
// the sort reserved (sort.budget records, sort.text_capacity bytes of units), which it has given
// back by now, so that the merge needs no more than was taken before any change (at least one
// record and one byte a segment, for budgets that a test makes small).
void merge_segments(ExternalSort& sort, UnfinishedOutput& output, const ScanResult& scan) {
  const File& storage = *sort.storage;
  ControlFile& control = *sort.control;
  MergeSegment* const segments = sort.segments;
  const std::uint32_t segment_count = sort.segment_count;
  const std::size_t share =
      std::max<std::size_t>(1, sort.budget / (std::size_t{segment_count} + 1));
  const std::size_t text_share = std::max<std::size_t>(1, sort.text_capacity / segment_count);
  auto* buffers = static_cast<IndexRecord*>(
      allocate_or_stop((std::size_t{segment_count} + 1) * share * sizeof(IndexRecord)));
  auto* texts = static_cast<unsigned char*>(allocate_or_stop(segment_count * text_share));
  auto* heap = static_cast<SourceHead*>(allocate_or_stop(segment_count * sizeof(SourceHead)));
  IndexRecord* const sorted = buffers + std::size_t{segment_count} * share;

  // The heap's top is the segment whose next record sorts first.
  const auto next_of = [segments](std::uint32_t i) -> const IndexRecord& {
    return segments[i].buffer[segments[i].taken];
  };
  const auto later = [&next_of](const SourceHead& a, const SourceHead& b) {
    if (a.head != b.head) return a.head > b.head;
    return sorts_before(next_of(b.source), next_of(a.source));
  };
  std::uint32_t heap_size = 0;
  for (std::uint32_t i = 0; i < segment_count; ++i) {
    MergeSegment& segment = segments[i];
    segment.buffer = buffers + std::size_t{i} * share;
    segment.text = texts + std::size_t{i} * text_share;
    begin_reading_segment(segment, static_cast<std::int64_t>(text_budget / DISCARD_SHARE));
    if (refill_segment(segment, storage, share))
      heap[heap_size++] = SourceHead{key_head(next_of(i)), i};
  }
  std::make_heap(heap, heap + heap_size, later);

  // Where no segment holds its units, the segments' unit buffers are free for the writer.
  bool any_kept = false;
  for (std::uint32_t i = 0; i < segment_count; ++i) any_kept = any_kept || segments[i].kept;
  SortedOutput writer;
  begin_sorted_output_or_stop(writer, *sort.input, control, output, scan,
                              writer_memory(sort, any_kept, texts, segment_count * text_share));
  WaitingRecords waiting{sorted, share};
  while (heap_size > 0) {
    std::pop_heap(heap, heap + heap_size, later);
    SourceHead& top = heap[heap_size - 1];
    MergeSegment& segment = segments[top.source];
    const IndexRecord record = segment.buffer[segment.taken++];
    // Each segment is read as a stream of its own, more of them than the processor follows by
    // itself: the segment's next records and unit bytes are asked into the cache ahead.
    __builtin_prefetch(segment.buffer + segment.taken + PREFETCH_RECORDS);
    if (segment.kept) {
      __builtin_prefetch(segment.text + (segment.text_at - segment.text_start) + PREFETCH_BYTES);
    }
    write_segment_unit(writer, segment, record, storage, text_share);
    if (segment.taken < segment.loaded || refill_segment(segment, storage, share)) {
      top.head = key_head(next_of(top.source));
      std::push_heap(heap, heap + heap_size, later);
    } else {
      --heap_size;
    }
    add_waiting_record_or_stop(control, waiting, record);
  }
  write_waiting_records_or_stop(control, waiting);
  finish_sorted_output_or_stop(writer, control);
  release_block(heap);
  release_block(texts);
  release_block(buffers);
}

// Writes the one segment that holds every unit, whole: sorted in memory, its records into the
// control file and its units into the output. The writer gathers through the sort's memory: a kept
// segment's units come from whole.text (which holds the input from whole.text_start on), through
// the writer's two buffers; the units of a segment that is not kept are read from the input into
// the units' memory, many at once.
void write_single_segment(ExternalSort& sort, UnfinishedOutput& output, const ScanResult& scan,
                          const SegmentStore& whole, bool kept) {
  ControlFile& control = *sort.control;
  IndexRecord* const records = sort.records;
  const std::uint32_t unit_count = sort.count;
  const unsigned char* const text = whole.text;
  const std::int64_t text_start = whole.text_start;
  SortedParts parts;
  sort_in_parts(records, unit_count, parts);
  SortedOutput writer;
  begin_sorted_output_or_stop(writer, *sort.input, control, output, scan,
                              writer_memory(sort, kept, sort.text_memory, sort.text_capacity));
  // The records go into the control file through the staging buffer of records, many at a time.
  WaitingRecords waiting{reinterpret_cast<IndexRecord*>(sort.staging.records), STAGED_RECORDS};
  const IndexRecord* batch[BATCH];
  while (const std::size_t taken = next_batch(parts, batch, kept ? text : nullptr, text_start)) {
    for (std::size_t i = 0; i < taken; ++i) {
      const IndexRecord& record = *batch[i];
      if (kept) {
        write_unit_text_or_stop(writer, record, text + (record.start_offset - text_start));
      } else {
        write_unit_or_stop(writer, record);
      }
      add_waiting_record_or_stop(control, waiting, record);
    }
  }
  write_waiting_records_or_stop(control, waiting);
  finish_sorted_output_or_stop(writer, control);
}

// True when the units of the segment gathered so far are too long on average to be kept.
bool holds_long_units(const ExternalSort& sort) {
  const std::int64_t segment_start = sort.records[0].start_offset;
  return static_cast<std::uint64_t>(sort.after - segment_start) >= kept_average_max * sort.count;
}

// True when record, which follows the segment gathered so far, begins the next segment: the segment
// holds the record budget, or its units are short on average and record would end beyond the byte
// budget (a segment of longer units goes on to the record budget, and is not kept).
bool begins_next_segment(const ExternalSort& sort, const IndexRecord& record) {
  if (sort.count == 0) return false;
  if (sort.count == sort.segment_budget) return true;
  const std::int64_t segment_start = sort.records[0].start_offset;
  return static_cast<std::uint64_t>(record.end_offset - segment_start) > sort.text_capacity &&
         !holds_long_units(sort);
}

// Where the first segment, gathered in a half, is full of long units, which are not kept, the
// gathering goes on in the whole records' memory, and every later segment is stored on the run's
// own thread: such segments' records cost little to store, so halves would only double the
// segments (and data of no more units than the record budget stays one segment, written from
// memory). Data that begins with long units and goes on with short ones gives up the store beside
// the scan for that. True where it goes on.
bool takes_whole_memory(ExternalSort& sort) {
  if (!sort.halves || sort.segment_count != 0 || sort.count != sort.segment_budget ||
      !holds_long_units(sort)) {
    return false;
  }
  sort.halves = false;
  sort.segment_budget = sort.budget;
  return true;
}

// The segment gathered so far, to be stored as segment index.
SegmentStore gathered_segment(const ExternalSort& sort, std::uint32_t index) {
  SegmentStore store;
  store.records = sort.records;
  store.count = sort.count;
  store.after = sort.after;
  store.text = sort.text_memory;
  store.index = index;
  return store;
}

// The store of the segment in sort.store (context: an ExternalSort), on the background thread or
// on the run's own: reads its units where they are kept, sorts its records and writes them and
// the units into the storage, from sort.storage_end on, into the segment's place in
// sort.segments. Every failure goes to the store.
void store_handed_segment(void* context) {
  auto& sort = *static_cast<ExternalSort*>(context);
  SegmentStore& store = sort.store;
  const bool kept = read_segment_units(sort, store);
  if (store.read != platform::Transfer::DONE) return;
  SortedParts parts;
  sort_in_parts(store.records, store.count, parts);
  MergeSegment& segment = sort.segments[store.index];
  segment = MergeSegment{};
  segment.next_at = sort.storage_end;
  segment.left = store.count;
  segment.kept = kept;
  segment.text_at = sort.storage_end + static_cast<std::int64_t>(store.count * INDEX_RECORD_SIZE);
  store.stored = store_segment(*sort.storage, segment.next_at, segment.text_at, parts, kept,
                               store.text, store.text_start, sort.staging);
}

// Waits for the segment being stored, if any, and takes its place in the storage; a failure stops
// the run with the message that the failed read or write would have given on the run's own thread.
void finish_storing_or_stop(ExternalSort& sort) {
  SegmentStore& store = sort.store;
  if (store.records == nullptr) return;
  if (store.beside) platform::finish_background_task();
  store.beside = false;
  store.records = nullptr;
  stop_on_failed_read(*sort.input, store);
  if (!store.stored.written) stop_on_write(*sort.storage, store.stored.error);
  MergeSegment& segment = sort.segments[store.index];
  segment.text_end = segment.text_at + store.stored.unit_bytes;
  sort.storage_end = segment.text_end;
}

// Hands the segment gathered so far to the background task, behind the segments stored before it,
// once the one before it is stored. Gathered in halves, the scan goes on in the other half while
// the task runs beside it; otherwise the segment is stored before this returns.
void store_gathered_segment_or_stop(ExternalSort& sort) {
  finish_storing_or_stop(sort);
  if (sort.segment_count == sort.segment_capacity) {
    const std::uint32_t capacity = sort.segment_capacity == 0 ? 16 : 2 * sort.segment_capacity;
    auto* segments = static_cast<MergeSegment*>(allocate_or_stop(capacity * sizeof(MergeSegment)));
    if (sort.segment_count > 0)
      std::memcpy(segments, sort.segments, sort.segment_count * sizeof(MergeSegment));
    release_block(sort.segments);
    sort.segments = segments;
    sort.segment_capacity = capacity;
  }
  sort.store = gathered_segment(sort, sort.segment_count++);
  sort.count = 0;
  if (!sort.halves) {
    store_handed_segment(&sort);
    finish_storing_or_stop(sort);
    return;
  }
  sort.store.beside = platform::start_background_task(store_handed_segment, &sort);
  const bool first_half = sort.records == sort.record_memory;
  sort.records = first_half ? sort.record_memory + sort.segment_budget : sort.record_memory;
  if (!sort.store.beside) finish_storing_or_stop(sort);
}

// Gives back every block that sort holds and leaves it empty.
void release_external_sort(ExternalSort& sort) {
  release_block(sort.segments);
  release_block(sort.staging.records);
  release_block(sort.staging.units);
  release_block(sort.writer_buffers);
  release_block(sort.text_memory);
  release_block(sort.record_memory);
  sort = ExternalSort{};
}

}  // namespace

void reserve_external_sort_or_stop(ExternalSort& sort, std::int64_t expected_length) {
  // Every unit holds one byte at least.
  const auto budget = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(expected_length, 1, static_cast<std::int64_t>(record_budget)));
  const auto text_capacity = static_cast<std::size_t>(
      std::clamp<std::int64_t>(expected_length, 1, static_cast<std::int64_t>(text_budget)));
  if (sort.record_memory != nullptr && budget <= sort.budget &&
      text_capacity <= sort.text_capacity) {
    return;
  }
  release_external_sort(sort);
  sort.budget = budget;
  sort.text_capacity = text_capacity;
  sort.record_memory =
      static_cast<IndexRecord*>(allocate_or_stop(sort.budget * sizeof(IndexRecord)));
  sort.text_memory = static_cast<unsigned char*>(allocate_or_stop(sort.text_capacity));
  sort.staging.units = static_cast<unsigned char*>(allocate_or_stop(STAGING_SIZE));
  sort.writer_half = static_cast<std::size_t>(
      std::clamp<std::int64_t>(expected_length, 1, static_cast<std::int64_t>(WRITER_HALF_SIZE)));
  sort.writer_buffers = static_cast<unsigned char*>(allocate_or_stop(2 * sort.writer_half));
  sort.staging.records =
      static_cast<unsigned char*>(allocate_or_stop(STAGED_RECORDS * INDEX_RECORD_SIZE));
}

void begin_external_sort(ExternalSort& sort, const File& input, ControlFile& control,
                         const MergeStorage& storage, std::int64_t data_length) {
  sort.input = &input;
  sort.control = &control;
  sort.storage = &storage.file;
  sort.data_length = data_length;
  // Where the units' memory holds all the data, a segment takes every record: such data is mostly
  // one segment, sorted and written in memory.
  sort.data_in_memory = false;
  sort.halves = data_length > static_cast<std::int64_t>(sort.text_capacity) && sort.budget >= 2;
  sort.segment_budget = sort.halves ? sort.budget / 2 : sort.budget;
  sort.records = sort.record_memory;
}

unsigned char* take_memory_for_whole_data(ExternalSort& sort) {
  sort.data_in_memory = sort.data_length <= static_cast<std::int64_t>(sort.text_capacity);
  return sort.data_in_memory ? sort.text_memory : nullptr;
}

void take_record_or_stop(void* context, const IndexRecord& record) {
  auto& sort = *static_cast<ExternalSort*>(context);
  check_record(record, sort.after, sort.data_length, sort.control->file);
  if (begins_next_segment(sort, record) && !takes_whole_memory(sort)) {
    store_gathered_segment_or_stop(sort);
  }
  sort.records[sort.count++] = record;
  sort.after = record.end_offset;
}

void write_external_sort_or_stop(ExternalSort& sort, UnfinishedOutput& output,
                                 const ScanResult& scan) {
  say(MSG_SORT_PHASE);
  show_progress(ProgressPhase::SORTING, 0, 0);
  if (sort.segment_count == 0) {
    // Data that the scan left in memory is written from there, whatever its units' length.
    SegmentStore whole = gathered_segment(sort, 0);
    const bool kept = read_segment_units(sort, whole) || sort.data_in_memory;
    stop_on_failed_read(*sort.input, whole);
    write_single_segment(sort, output, scan, whole, kept);
  } else {
    store_gathered_segment_or_stop(sort);
    finish_storing_or_stop(sort);
    // The segments' memory goes back before the merge takes as much for its own buffers; the
    // staging buffer of units stays for the writer's plan, where no segment is kept.
    release_block(sort.staging.records);
    release_block(sort.text_memory);
    release_block(sort.record_memory);
    sort.staging.records = nullptr;
    sort.text_memory = nullptr;
    sort.record_memory = nullptr;
    merge_segments(sort, output, scan);
  }
  release_external_sort(sort);
}

#ifdef KALMUR_FAULT_SEAM
void set_merge_budget(std::uint32_t records, std::size_t text_bytes, std::size_t kept_average) {
  record_budget = records == 0 ? MERGE_BUDGET_RECORDS : records;
  text_budget = text_bytes == 0 ? MERGE_BUDGET_TEXT : text_bytes;
  kept_average_max = kept_average == 0 ? KEPT_UNIT_AVERAGE_MAX : kept_average;
}
#endif

}  // namespace kalmur
