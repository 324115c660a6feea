#pragma once
// The merge storage's format: each sorted segment of the external sort stands in it as its records
// in key order, followed, where its units are kept, by their bytes in the same order; the segments
// lie one behind the other. The merge reads each segment back as a stream of its own and gives back
// the bytes it has read.

#include <cstddef>
#include <cstdint>

#include "index/index_record.h"
#include "io/checked_io.h"
#include "output/sorted_writer.h"
#include "sort/parallel_sort.h"

namespace kalmur {

// Bytes through which a segment's units go to the storage, and records through which its records
// go.
inline constexpr std::size_t STAGING_SIZE = std::size_t{1} << 20;
inline constexpr std::size_t STAGED_RECORDS = 1024;

// Staging buffers for a segment on its way into the storage: STAGING_SIZE bytes of units and
// STAGED_RECORDS records.
struct MergeStaging {
  unsigned char* units = nullptr;
  unsigned char* records = nullptr;
};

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
  // The storage's bytes of the segment's records, and of its units, are given back up to these,
  // in pieces of at least discard_piece bytes.
  std::int64_t records_discarded = 0;
  std::int64_t text_discarded = 0;
  std::int64_t discard_piece = 0;
};

// What came of storing a segment, which may run beside the run's own thread and so cannot stop the
// run itself: the bytes of units written, or a failed write, with the system's number.
struct StoreOutcome {
  bool written = true;
  int error = 0;
  std::int64_t unit_bytes = 0;
};

// Writes the sorted records that parts hands over into the storage from records_at on and, where
// kept, their units, whose bytes text holds from the input's offset text_start on, from units_at
// on, one after another in key order; a failed write ends it.
StoreOutcome store_segment(const File& storage, std::int64_t records_at, std::int64_t units_at,
                           SortedParts& parts, bool kept, const unsigned char* text,
                           std::int64_t text_start, const MergeStaging& staging);

// Readies segment, whose buffer and text are set, for its reading back.
void begin_reading_segment(MergeSegment& segment, std::int64_t discard_piece);

// Loads the segment's next records into its buffer of capacity records; false when it has none
// left.
bool refill_segment(MergeSegment& segment, const File& storage, std::size_t capacity);

// Writes the unit of record, the segment's next one: from the segment's bytes in the storage, read
// in pieces of text_capacity bytes (a longer unit is copied by itself), or from the input.
void write_segment_unit(SortedOutput& writer, MergeSegment& segment, const IndexRecord& record,
                        const File& storage, std::size_t text_capacity);

}  // namespace kalmur
