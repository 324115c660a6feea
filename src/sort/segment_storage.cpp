#include "sort/segment_storage.h"

#include <algorithm>
#include <cstring>

namespace kalmur {
namespace {

// The merge gives back the storage's bytes that it has read in whole blocks of the file system,
// so that the storage's pages leave the cache and need not go to the disk while the output is
// written. 4096 bytes is the block of the usual file systems; where a block is larger, the part of
// one that a discard covers reads as zeros, which the merge never reads again.
inline constexpr std::int64_t STORAGE_BLOCK = 4096;

// Reads count records from offset on into records, by one read; each 64-byte record is decoded
// where it was read.
void load_records(const File& file, std::int64_t offset, std::size_t count, IndexRecord* records) {
  read_exact_or_stop(file, offset, records, count * INDEX_RECORD_SIZE, MSG_CONTROL_FILE_DAMAGED);
  for (std::size_t i = 0; i < count; ++i) {
    records[i] = decode_index_record(reinterpret_cast<const unsigned char*>(records + i));
  }
}

// Gives back the storage's bytes from discarded to done, which the merge never reads again, where
// they make up whole blocks of at least piece bytes; a block that holds bytes still needed stays.
// A failure leaves them in the storage, which goes at the end.
void discard_read_bytes(const File& storage, std::int64_t& discarded, std::int64_t done,
                        std::int64_t piece) {
  const std::int64_t from = (discarded + STORAGE_BLOCK - 1) / STORAGE_BLOCK * STORAGE_BLOCK;
  const std::int64_t to = done / STORAGE_BLOCK * STORAGE_BLOCK;
  if (to - from < std::max(STORAGE_BLOCK, piece)) return;
  static_cast<void>(try_discard(storage, from, to - from));
  discarded = to;
}

}  // namespace

StoreOutcome store_segment(const File& storage, std::int64_t records_at, std::int64_t units_at,
                           SortedParts& parts, bool kept, const unsigned char* text,
                           std::int64_t text_start, const MergeStaging& staging) {
  StoreOutcome outcome;
  std::int64_t at = units_at;
  std::size_t staged = 0;
  std::int64_t records_end = records_at;
  std::size_t staged_records = 0;
  // Each write is one transfer; the first that fails notes the system's number and ends the store.
  const auto write = [&](std::int64_t offset, const void* bytes, std::size_t length) {
    if (try_write_at(storage, offset, bytes, length)) return true;
    outcome.written = false;
    outcome.error = platform::last_system_error();
    return false;
  };
  const auto write_staged = [&] {
    if (!write(at, staging.units, staged)) return false;
    at += static_cast<std::int64_t>(staged);
    staged = 0;
    return true;
  };
  const auto write_staged_records = [&] {
    if (!write(records_end, staging.records, staged_records * INDEX_RECORD_SIZE)) return false;
    records_end += static_cast<std::int64_t>(staged_records * INDEX_RECORD_SIZE);
    staged_records = 0;
    return true;
  };
  const IndexRecord* batch[BATCH];
  while (const std::size_t taken = next_batch(parts, batch, kept ? text : nullptr, text_start)) {
    for (std::size_t i = 0; i < taken; ++i) {
      const IndexRecord& record = *batch[i];
      encode_index_record(record, staging.records + staged_records * INDEX_RECORD_SIZE);
      if (++staged_records == STAGED_RECORDS && !write_staged_records()) return outcome;
      if (!kept) continue;
      const unsigned char* bytes = text + (record.start_offset - text_start);
      const auto length = static_cast<std::size_t>(unit_length_of(record));
      if (staged + length > STAGING_SIZE && !write_staged()) return outcome;
      if (length > STAGING_SIZE) {
        if (!write(at, bytes, length)) return outcome;
        at += static_cast<std::int64_t>(length);
        continue;
      }
      std::memcpy(staging.units + staged, bytes, length);
      staged += length;
    }
  }
  if (write_staged_records() && write_staged()) outcome.unit_bytes = at - units_at;
  return outcome;
}

void begin_reading_segment(MergeSegment& segment, std::int64_t discard_piece) {
  segment.text_start = segment.text_at;
  segment.records_discarded = segment.next_at;
  segment.text_discarded = segment.text_at;
  segment.discard_piece = discard_piece;
}

bool refill_segment(MergeSegment& segment, const File& storage, std::size_t capacity) {
  if (segment.left == 0) return false;
  segment.loaded = static_cast<std::size_t>(std::min<std::uint64_t>(segment.left, capacity));
  load_records(storage, segment.next_at, segment.loaded, segment.buffer);
  segment.next_at += static_cast<std::int64_t>(segment.loaded * INDEX_RECORD_SIZE);
  discard_read_bytes(storage, segment.records_discarded, segment.next_at, segment.discard_piece);
  segment.left -= segment.loaded;
  segment.taken = 0;
  return true;
}

void write_segment_unit(SortedOutput& writer, MergeSegment& segment, const IndexRecord& record,
                        const File& storage, std::size_t text_capacity) {
  if (!segment.kept) {
    write_unit_or_stop(writer, record);
    return;
  }
  const std::int64_t span = unit_length_of(record);
  const auto length = static_cast<std::size_t>(span);
  if (span > segment.text_end - segment.text_at)
    stop_run(MSG_CONTROL_FILE_DAMAGED, storage.name.c_str());
  if (length > text_capacity) {
    write_unit_from_or_stop(writer, record, storage, segment.text_at);
    segment.text_at += span;
    segment.text_start = segment.text_at;
    segment.text_loaded = 0;
    discard_read_bytes(storage, segment.text_discarded, segment.text_at, segment.discard_piece);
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
    discard_read_bytes(storage, segment.text_discarded, segment.text_at, segment.discard_piece);
  }
  write_unit_text_or_stop(writer, record, segment.text + (segment.text_at - segment.text_start));
  segment.text_at += span;
}

}  // namespace kalmur
