#include "output/external_sort.h"

#include <algorithm>
#include <cstring>

#include "io/progress.h"
#include "output/index_sort.h"
#include "output/sorted_writer.h"
#include "platform/workers.h"

namespace kalmur {
namespace {

std::uint32_t record_budget = MERGE_BUDGET_RECORDS;
std::size_t text_budget = MERGE_BUDGET_TEXT;
std::size_t kept_average_max = KEPT_UNIT_AVERAGE_MAX;

// Bytes through which a segment's units go to the storage, and records through which its records
// go.
inline constexpr std::size_t STAGING_SIZE = std::size_t{1} << 20;
inline constexpr std::size_t STAGED_RECORDS = 1024;
// The merge gives back the storage's bytes that it has read, in pieces of at least a 64th of the
// unit budget and of whole blocks of the file system, so that the storage's pages leave the cache
// and need not go to the disk while the output is written. 4096 bytes is the block of the usual
// file systems; where a block is larger, the part of one that a discard covers reads as zeros,
// which the merge never reads again.
inline constexpr std::int64_t STORAGE_BLOCK = 4096;
inline constexpr std::size_t DISCARD_SHARE = 64;
// How far ahead of a segment's next record and next unit byte the merge asks for them.
inline constexpr std::size_t PREFETCH_RECORDS = 4;
inline constexpr std::int64_t PREFETCH_BYTES = 512;
// Records of a segment that each part of its sort takes at least: a shorter segment is sorted by
// one thread.
inline constexpr std::uint32_t PART_MIN = 16384;

// The plan of blocks that the writer may keep in bytes of memory (at least 1 block).
std::size_t plan_capacity_of(std::size_t bytes) {
  return std::max<std::size_t>(1, bytes / sizeof(GatherRange));
}

// The memory that the writer gathers through, from what the sort reserved: where units are kept,
// their bytes come from memory or the storage, and the writer gathers them through the staging
// buffer; where none is, the writer reads the units from the input into units (units_size bytes,
// which no segment needs then), many at once, planned in the staging buffer.
WriterMemory writer_memory(const ExternalSort& sort, bool kept, unsigned char* units,
                           std::size_t units_size) {
  if (kept) return WriterMemory{sort.staging.units, STAGING_SIZE, nullptr, 0};
  return WriterMemory{units, units_size, reinterpret_cast<GatherRange*>(sort.staging.units),
                      plan_capacity_of(STAGING_SIZE)};
}

std::int64_t record_offset(std::uint64_t number) {
  return static_cast<std::int64_t>(number * INDEX_RECORD_SIZE);
}

std::size_t unit_length_of(const IndexRecord& record) {
  return static_cast<std::size_t>(static_cast<std::int64_t>(record.end_offset) -
                                  record.start_offset);
}

// Reads count records from offset on into records, by one read; each 64-byte record is decoded
// where it was read.
void load_records(const File& file, std::int64_t offset, std::size_t count, IndexRecord* records) {
  read_exact_or_stop(file, offset, records, count * INDEX_RECORD_SIZE, MSG_CONTROL_FILE_DAMAGED);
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
// input, read by one read into text (text_capacity bytes). A segment of longer units is not
// (false): each of its units is read from the input when it is written, which costs less than the
// way through the storage.
bool read_segment_units(const File& input, const IndexRecord* records, std::uint32_t count,
                        std::int64_t segment_end, unsigned char* text, std::size_t text_capacity) {
  if (count == 0) return false;
  const std::int64_t segment_start = records[0].start_offset;
  const auto length = static_cast<std::size_t>(segment_end - segment_start);
  if (length > text_capacity || length >= kept_average_max * count) return false;
  read_exact_or_stop(input, segment_start, text, length, MSG_INPUT_CHANGED);
  return true;
}

// A segment's records sorted in parts, each part in key order by a thread of its own, and the merge
// of the parts, which gives the records in key order. The parts with records left are few: the
// merge looks at each of them for the next record, which costs less than the steps of a heap.
struct SortedParts {
  IndexRecord* records = nullptr;
  unsigned count = 0;                             // parts
  std::uint32_t next[platform::MOST_TASKS] = {};  // each part's first record not yet taken
  std::uint32_t end[platform::MOST_TASKS] = {};
  SourceHead left[platform::MOST_TASKS] = {};  // the parts with records left, in no order
  unsigned left_count = 0;
};

void sort_part(void* context, unsigned index) {
  auto& parts = *static_cast<SortedParts*>(context);
  sort_records(parts.records + parts.next[index], parts.end[index] - parts.next[index]);
}

// True when part a's next record sorts after part b's.
bool part_later(const SortedParts& parts, const SourceHead& a, const SourceHead& b) {
  if (a.head != b.head) return a.head > b.head;
  return sorts_before(parts.records[parts.next[b.source]], parts.records[parts.next[a.source]]);
}

SourceHead part_head(const SortedParts& parts, unsigned part) {
  return SourceHead{key_head(parts.records[parts.next[part]]), part};
}

// Sorts records[0, count) in parts and readies their merge.
void sort_in_parts(IndexRecord* records, std::uint32_t count, SortedParts& parts) {
  parts.records = records;
  parts.count =
      std::clamp(count / PART_MIN, 1U, std::min(platform::MOST_TASKS, platform::processor_count()));
  for (unsigned p = 0; p < parts.count; ++p) {
    parts.next[p] = static_cast<std::uint32_t>(std::uint64_t{count} * p / parts.count);
    parts.end[p] = static_cast<std::uint32_t>(std::uint64_t{count} * (p + 1) / parts.count);
  }
  platform::run_tasks(sort_part, &parts, parts.count);
  parts.left_count = 0;
  for (unsigned p = 0; p < parts.count; ++p) {
    if (parts.next[p] < parts.end[p]) parts.left[parts.left_count++] = part_head(parts, p);
  }
}

// The segment's next record in key order; nullptr once every record is taken.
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
    parts.left[first] = parts.left[--parts.left_count];
  }
  return record;
}

// Records that next_batch takes at a time.
inline constexpr std::size_t BATCH = 16;

// Takes the segment's next records in key order into batch, up to BATCH of them, and returns how
// many; where text holds the segment's units (from the input's offset text_start on), their first
// bytes are asked into the cache at once, so that the waits for units at random places in text
// overlap.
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

// Writes the segment's sorted records into the storage from records_at on and, where kept, their
// units, whose bytes text holds from the input's offset text_start on, from units_at on, one after
// another in key order; returns the bytes of units written.
std::int64_t store_segment(const File& storage, std::int64_t records_at, std::int64_t units_at,
                           SortedParts& parts, bool kept, const unsigned char* text,
                           std::int64_t text_start, const MergeStaging& staging) {
  std::int64_t at = units_at;
  std::size_t staged = 0;
  std::int64_t records_end = records_at;
  std::size_t staged_records = 0;
  const auto write_staged = [&] {
    write_exact_or_stop(storage, at, staging.units, staged);
    at += static_cast<std::int64_t>(staged);
    staged = 0;
  };
  const auto write_staged_records = [&] {
    write_exact_or_stop(storage, records_end, staging.records, staged_records * INDEX_RECORD_SIZE);
    records_end += static_cast<std::int64_t>(staged_records * INDEX_RECORD_SIZE);
    staged_records = 0;
  };
  const IndexRecord* batch[BATCH];
  while (const std::size_t taken = next_batch(parts, batch, kept ? text : nullptr, text_start)) {
    for (std::size_t i = 0; i < taken; ++i) {
      const IndexRecord& record = *batch[i];
      encode_index_record(record, staging.records + staged_records * INDEX_RECORD_SIZE);
      if (++staged_records == STAGED_RECORDS) write_staged_records();
      if (!kept) continue;
      const unsigned char* bytes = text + (record.start_offset - text_start);
      const std::size_t length = unit_length_of(record);
      if (staged + length > STAGING_SIZE) write_staged();
      if (length > STAGING_SIZE) {
        write_exact_or_stop(storage, at, bytes, length);
        at += static_cast<std::int64_t>(length);
        continue;
      }
      std::memcpy(staging.units + staged, bytes, length);
      staged += length;
    }
  }
  write_staged_records();
  write_staged();
  return at - units_at;
}

}  // namespace

// One sorted segment in the merge storage and the parts of it that wait in memory.
struct MergeSegment {
  std::int64_t next_at = 0;  // storage offset of the first record not yet loaded
  std::uint64_t left = 0;    // records not yet loaded
  IndexRecord* buffer = nullptr;
  std::size_t loaded = 0;     // records in buffer
  std::size_t taken = 0;      // of them already merged
  bool kept = false;          // the units' bytes stand in the storage in key order, from text_at on
  std::int64_t text_at = 0;   // storage offset of the next unit's bytes
  std::int64_t text_end = 0;  // one past the segment's last byte in the storage
  unsigned char* text = nullptr;
  std::int64_t text_start = 0;  // storage offset of text[0]
  std::size_t text_loaded = 0;  // bytes in text
  // The storage's bytes of the segment's records, and of its units, are given back up to these.
  std::int64_t records_discarded = 0;
  std::int64_t text_discarded = 0;
};

namespace {

// Gives back the storage's bytes from discarded to done, which the merge never reads again, where
// they make up whole blocks of at least a 64th of the unit budget; a block that holds bytes still
// needed stays. A failure leaves them in the storage, which goes at the end.
void discard_read_bytes(const File& storage, std::int64_t& discarded, std::int64_t done) {
  const std::int64_t from = (discarded + STORAGE_BLOCK - 1) / STORAGE_BLOCK * STORAGE_BLOCK;
  const std::int64_t to = done / STORAGE_BLOCK * STORAGE_BLOCK;
  const auto piece =
      std::max(STORAGE_BLOCK, static_cast<std::int64_t>(text_budget / DISCARD_SHARE));
  if (to - from < piece) return;
  static_cast<void>(try_discard(storage, from, to - from));
  discarded = to;
}

// Loads the segment's next records into its buffer of capacity records; false when it has none
// left.
bool refill(MergeSegment& segment, const File& storage, std::size_t capacity) {
  if (segment.left == 0) return false;
  segment.loaded = static_cast<std::size_t>(std::min<std::uint64_t>(segment.left, capacity));
  load_records(storage, segment.next_at, segment.loaded, segment.buffer);
  segment.next_at += static_cast<std::int64_t>(segment.loaded * INDEX_RECORD_SIZE);
  discard_read_bytes(storage, segment.records_discarded, segment.next_at);
  segment.left -= segment.loaded;
  segment.taken = 0;
  return true;
}

// Writes the unit of record, the segment's next one: from the segment's bytes in the storage, read
// in pieces of text_capacity bytes (a longer unit is copied by itself), or from the input.
void write_segment_unit(SortedOutput& writer, MergeSegment& segment, const IndexRecord& record,
                        const File& storage, std::size_t text_capacity) {
  if (!segment.kept) {
    write_unit_or_stop(writer, record);
    return;
  }
  const std::size_t length = unit_length_of(record);
  const auto span = static_cast<std::int64_t>(length);
  if (span > segment.text_end - segment.text_at)
    stop_run(MSG_CONTROL_FILE_DAMAGED, storage.name.c_str());
  if (length > text_capacity) {
    write_unit_from_or_stop(writer, record, storage, segment.text_at);
    segment.text_at += span;
    segment.text_start = segment.text_at;
    segment.text_loaded = 0;
    discard_read_bytes(storage, segment.text_discarded, segment.text_at);
    return;
  }
  const std::int64_t loaded_end =
      segment.text_start + static_cast<std::int64_t>(segment.text_loaded);
  if (segment.text_at + span > loaded_end) {
    const auto kept = static_cast<std::size_t>(loaded_end - segment.text_at);
    std::memmove(segment.text, segment.text + (segment.text_at - segment.text_start), kept);
    segment.text_start = segment.text_at;
    const auto more = static_cast<std::size_t>(
        std::min(static_cast<std::int64_t>(text_capacity - kept),
                 segment.text_end - segment.text_start - static_cast<std::int64_t>(kept)));
    read_exact_or_stop(storage, segment.text_start + static_cast<std::int64_t>(kept),
                       segment.text + kept, more, MSG_CONTROL_FILE_DAMAGED);
    segment.text_loaded = kept + more;
    // Only the bytes before the unit are given back: a longer unit that starts in the bytes loaded
    // is still copied from the storage.
    discard_read_bytes(storage, segment.text_discarded, segment.text_at);
  }
  write_unit_text_or_stop(writer, record, segment.text + (segment.text_at - segment.text_start));
  segment.text_at += span;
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
  const auto next_of = [segments](std::uint32_t r) -> const IndexRecord& {
    return segments[r].buffer[segments[r].taken];
  };
  const auto later = [&next_of](const SourceHead& a, const SourceHead& b) {
    if (a.head != b.head) return a.head > b.head;
    return sorts_before(next_of(b.source), next_of(a.source));
  };
  std::uint32_t heap_size = 0;
  for (std::uint32_t r = 0; r < segment_count; ++r) {
    segments[r].buffer = buffers + std::size_t{r} * share;
    segments[r].text = texts + std::size_t{r} * text_share;
    segments[r].text_start = segments[r].text_at;
    segments[r].records_discarded = segments[r].next_at;
    segments[r].text_discarded = segments[r].text_at;
    if (refill(segments[r], storage, share))
      heap[heap_size++] = SourceHead{key_head(next_of(r)), r};
  }
  std::make_heap(heap, heap + heap_size, later);

  // Where no segment holds its units, the segments' unit buffers are free for the writer.
  bool any_kept = false;
  for (std::uint32_t r = 0; r < segment_count; ++r) any_kept = any_kept || segments[r].kept;
  SortedOutput writer;
  begin_sorted_output_or_stop(writer, *sort.input, control, output, scan,
                              writer_memory(sort, any_kept, texts, segment_count * text_share));
  std::uint64_t written = 0;
  std::size_t waiting = 0;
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
    sorted[waiting++] = record;
    write_segment_unit(writer, segment, record, storage, text_share);
    if (segment.taken < segment.loaded || refill(segment, storage, share)) {
      top.head = key_head(next_of(top.source));
      std::push_heap(heap, heap + heap_size, later);
    } else {
      --heap_size;
    }
    if (waiting == share || heap_size == 0) {
      store_records(control.file, written, waiting, sorted);
      written += waiting;
      waiting = 0;
    }
  }
  finish_sorted_output_or_stop(writer, control);
  release_block(heap);
  release_block(texts);
  release_block(buffers);
}

// Writes the one segment that holds every unit: sorted in memory, its records into the control file
// and its units into the output. The writer gathers through the sort's memory: a kept segment's
// units come from text, through the staging buffer; the units of a segment that is not kept are
// read from the input into text, many at once.
void write_single_segment(ExternalSort& sort, UnfinishedOutput& output, const ScanResult& scan,
                          bool kept) {
  ControlFile& control = *sort.control;
  IndexRecord* const records = sort.records;
  const std::uint32_t unit_count = sort.count;
  const unsigned char* const text = sort.text;
  const std::int64_t text_start = unit_count > 0 ? records[0].start_offset : 0;
  SortedParts parts;
  sort_in_parts(records, unit_count, parts);
  SortedOutput writer;
  begin_sorted_output_or_stop(writer, *sort.input, control, output, scan,
                              writer_memory(sort, kept, sort.text, sort.text_capacity));
  std::uint32_t number = 0;
  const IndexRecord* batch[BATCH];
  while (const std::size_t taken = next_batch(parts, batch, kept ? text : nullptr, text_start)) {
    for (std::size_t i = 0; i < taken; ++i) {
      const IndexRecord& record = *batch[i];
      write_index_record(control, number++, record);
      if (kept) {
        write_unit_text_or_stop(writer, record, text + (record.start_offset - text_start));
      } else {
        write_unit_or_stop(writer, record);
      }
    }
  }
  flush_index_records_or_stop(control);
  finish_sorted_output_or_stop(writer, control);
}

// True when record, which follows the segment gathered so far, begins the next segment: the segment
// holds the record budget, or its units are short on average and record would end beyond the byte
// budget (a segment of longer units goes on to the record budget, and is not kept).
bool begins_next_segment(const ExternalSort& sort, const IndexRecord& record) {
  if (sort.count == 0) return false;
  if (sort.count == sort.budget) return true;
  const std::int64_t segment_start = sort.records[0].start_offset;
  return static_cast<std::uint64_t>(record.end_offset - segment_start) > sort.text_capacity &&
         static_cast<std::uint64_t>(sort.after - segment_start) < kept_average_max * sort.count;
}

// Sorts the segment gathered so far and stores it in the merge storage, its records and, where
// kept, its units, behind the segments stored before it.
void store_gathered_segment(ExternalSort& sort) {
  if (sort.segment_count == sort.segment_capacity) {
    const std::uint32_t capacity = sort.segment_capacity == 0 ? 16 : 2 * sort.segment_capacity;
    auto* segments = static_cast<MergeSegment*>(allocate_or_stop(capacity * sizeof(MergeSegment)));
    if (sort.segment_count > 0)
      std::memcpy(segments, sort.segments, sort.segment_count * sizeof(MergeSegment));
    release_block(sort.segments);
    sort.segments = segments;
    sort.segment_capacity = capacity;
  }
  const bool kept = read_segment_units(*sort.input, sort.records, sort.count, sort.after, sort.text,
                                       sort.text_capacity);
  const std::int64_t text_start = sort.records[0].start_offset;
  SortedParts parts;
  sort_in_parts(sort.records, sort.count, parts);
  MergeSegment& segment = sort.segments[sort.segment_count++];
  segment = MergeSegment{};
  segment.next_at = sort.storage_end;
  segment.left = sort.count;
  segment.kept = kept;
  segment.text_at = sort.storage_end + static_cast<std::int64_t>(sort.count * INDEX_RECORD_SIZE);
  segment.text_end =
      segment.text_at + store_segment(*sort.storage, segment.next_at, segment.text_at, parts, kept,
                                      sort.text, text_start, sort.staging);
  sort.storage_end = segment.text_end;
  sort.stored_records += sort.count;
  sort.count = 0;
}

}  // namespace

void reserve_external_sort_or_stop(ExternalSort& sort, std::int64_t expected_length) {
  // Every unit holds one byte at least.
  const auto budget = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(expected_length, 1, static_cast<std::int64_t>(record_budget)));
  const auto text_capacity = static_cast<std::size_t>(
      std::clamp<std::int64_t>(expected_length, 1, static_cast<std::int64_t>(text_budget)));
  if (sort.records != nullptr) {
    if (budget <= sort.budget && text_capacity <= sort.text_capacity) return;
    release_block(sort.staging.records);
    release_block(sort.staging.units);
    release_block(sort.text);
    release_block(sort.records);
  }
  sort = ExternalSort{};
  sort.budget = budget;
  sort.text_capacity = text_capacity;
  sort.records = static_cast<IndexRecord*>(allocate_or_stop(sort.budget * sizeof(IndexRecord)));
  sort.text = static_cast<unsigned char*>(allocate_or_stop(sort.text_capacity));
  sort.staging.units = static_cast<unsigned char*>(allocate_or_stop(STAGING_SIZE));
  sort.staging.records =
      static_cast<unsigned char*>(allocate_or_stop(STAGED_RECORDS * INDEX_RECORD_SIZE));
}

void begin_external_sort(ExternalSort& sort, const File& input, ControlFile& control,
                         const MergeStorage& storage, std::int64_t data_length) {
  sort.input = &input;
  sort.control = &control;
  sort.storage = &storage.file;
  sort.data_length = data_length;
}

void take_record_or_stop(void* context, const IndexRecord& record) {
  auto& sort = *static_cast<ExternalSort*>(context);
  check_record(record, sort.after, sort.data_length, sort.control->file);
  if (begins_next_segment(sort, record)) store_gathered_segment(sort);
  sort.records[sort.count++] = record;
  sort.after = record.end_offset;
}

void write_external_sort_or_stop(ExternalSort& sort, UnfinishedOutput& output,
                                 const ScanResult& scan) {
  say(MSG_SORT_PHASE);
  show_progress(ProgressPhase::SORTING, 0, 0);
  if (sort.segment_count == 0) {
    const bool kept = read_segment_units(*sort.input, sort.records, sort.count, sort.after,
                                         sort.text, sort.text_capacity);
    write_single_segment(sort, output, scan, kept);
  } else {
    store_gathered_segment(sort);
    // The segment's memory goes back before the merge takes as much for its own buffers; the
    // staging buffer of units stays for the writer.
    release_block(sort.staging.records);
    release_block(sort.text);
    release_block(sort.records);
    sort.staging.records = nullptr;
    sort.text = nullptr;
    sort.records = nullptr;
    merge_segments(sort, output, scan);
  }
  release_block(sort.segments);
  release_block(sort.staging.records);
  release_block(sort.staging.units);
  release_block(sort.text);
  release_block(sort.records);
  sort = ExternalSort{};
}

#ifdef KALMUR_FAULT_SEAM
void set_merge_budget(std::uint32_t records, std::size_t text_bytes, std::size_t kept_average) {
  record_budget = records == 0 ? MERGE_BUDGET_RECORDS : records;
  text_budget = text_bytes == 0 ? MERGE_BUDGET_TEXT : text_bytes;
  kept_average_max = kept_average == 0 ? KEPT_UNIT_AVERAGE_MAX : kept_average;
}
#endif

}  // namespace kalmur
