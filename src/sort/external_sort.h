#pragma once
// The external sort: the index sort and the sorted file writer beyond the limits: any number of
// units of any size in bounded memory. The scan's records are taken in segments, each of at most a
// budget of records whose units lie within a budget of bytes of the input. A segment of short units
// is read from the input by one read and kept, so that short units are not read one by one; the
// units of other segments are read one by one as they are written, as without the limits. Data
// that the units' memory holds whole is read into it by the scan, and every kept segment's units,
// and the one segment's where one segment holds every unit, are taken from there. Where one segment
// holds every unit, it is sorted and written in memory. Otherwise every segment is sorted and
// stored in the merge storage, its records and, where kept, its units' bytes in key order, beside
// the scan of the next segment where the data needs more than the memory holds, and the segments
// are merged (a k-way merge, one pass) into the control file and the output at once, each kept
// segment's bytes read back in large pieces. The records come straight from the scan: the control
// file holds them only once they are in key order.

#include <cstddef>
#include <cstdint>

#include "index/control_file.h"
#include "index/index_record.h"
#include "input/scan.h"
#include "io/checked_io.h"
#include "io/merge_storage.h"
#include "io/unfinished_output.h"
#include "sort/segment_storage.h"

namespace kalmur {

// Records that the sort holds in memory at most: 64 MiB of them. A segment takes all of them, or
// half where segments are gathered in halves of them.
inline constexpr std::uint32_t MERGE_BUDGET_RECORDS = 1U << 20;
// Bytes of each of the writer's two buffers for kept units at most.
inline constexpr std::size_t WRITER_HALF_SIZE = std::size_t{1} << 20;
// Bytes of units that the sort holds in memory at most. A unit longer than that is copied from the
// input when it is written, as without the limits.
inline constexpr std::size_t MERGE_BUDGET_TEXT = std::size_t{64} << 20;
// A segment's units are kept only where they are shorter than this on average: a longer unit costs
// less by a read of its own when it is written than by its way through the storage.
inline constexpr std::size_t KEPT_UNIT_AVERAGE_MAX = 512;

// A gathered segment on its way into the merge storage, which the background task stores (it reads
// the segment's units into the units' memory, where the scan did not leave them there, sorts the
// records and writes both) while the scan
// gathers the next one; the run's own thread looks at what came of it before it needs the storage,
// the units' memory or the segment's records.
struct SegmentStore {
  IndexRecord* records = nullptr;  // the segment's records, in input order
  std::uint32_t count = 0;
  std::int64_t after = 0;         // where its last unit ends
  unsigned char* text = nullptr;  // room for its units' bytes, where they are kept
  std::int64_t text_start = 0;    // the input's offset of text[0]
  std::uint32_t index = 0;        // its place among the segments stored
  bool beside = false;            // stored on a thread of its own, not yet waited for
  // The read of its units and the writes into the storage, with the system's number of a failure.
  platform::Transfer read = platform::Transfer::DONE;
  int read_error = 0;
  StoreOutcome stored;
};

// The sort beyond the limits while the scan hands it the records, in input order: the segment being
// gathered, the one being stored, and the segments stored so far in the merge storage, one behind
// the other. Data that the units' memory cannot hold at once is gathered in halves of the records'
// memory: while one half's segment is stored, the scan fills the other. The units' memory needs no
// halves, since only the store reads units into it, one segment after the other (data that it
// holds whole, which the scan reads into it, is never gathered in halves).
struct ExternalSort {
  const File* input = nullptr;
  ControlFile* control = nullptr;
  const File* storage = nullptr;
  std::int64_t data_length = 0;
  std::uint32_t budget = 0;              // records that the memory holds
  std::size_t text_capacity = 0;         // bytes of units that the memory holds
  IndexRecord* record_memory = nullptr;  // budget records
  unsigned char* text_memory = nullptr;  // text_capacity bytes
  bool halves = false;                   // segments are gathered in halves of the records
  bool data_in_memory = false;           // the scan reads the whole data into the units' memory
  std::uint32_t segment_budget = 0;      // records of a segment at most
  IndexRecord* records = nullptr;        // the segment being gathered
  std::uint32_t count = 0;               // its records
  std::int64_t after = 0;                // where the last record taken ends
  SegmentStore store;
  MergeStaging staging;
  // The writer's two buffers of writer_half bytes each for kept units, one filled while the
  // other's bytes are written.
  unsigned char* writer_buffers = nullptr;
  std::size_t writer_half = 0;
  MergeSegment* segments = nullptr;  // the segments stored
  std::uint32_t segment_count = 0;
  std::uint32_t segment_capacity = 0;
  std::int64_t storage_end = 0;  // where the next segment goes in the storage
};

// Takes the memory of sort, for data of about expected_length bytes, before anything changes:
// where there is not enough, the run stops with the input and the control file as they were. On
// a sort that holds its memory already, takes more only where the data needs more (an input that
// grew meanwhile).
void reserve_external_sort_or_stop(ExternalSort& sort, std::int64_t expected_length);

// Readies the reserved sort for the records of the first data_length bytes of input, which the
// scan hands to take_record_or_stop; their segments go to storage. Data longer than the units'
// memory is gathered in halves of the records' memory.
void begin_external_sort(ExternalSort& sort, const File& input, ControlFile& control,
                         const MergeStorage& storage, std::int64_t data_length);

// Where the units' memory holds the whole data of the sort begun, lends it to the scan, which
// reads the data into it and leaves it there: the sort then takes the units that it keeps from that
// memory without a read (a segment of long units that is not kept is still read from the input
// when it is merged). Otherwise nullptr; a sort whose data the caller does not read into that
// memory must not call this.
unsigned char* take_memory_for_whole_data(ExternalSort& sort);

// The scan's sink (context: a ExternalSort): takes record, the next in input order. Every record
// must lie within the data behind the one before it, or the run stops with "Steuerdatei
// fehlerhaft"; a segment that is complete is sorted and stored, beside the scan where it is
// gathered in halves (a failure of the segment before it stops the run then, with that failure's
// message, unless the run stops earlier for a reason of its own).
void take_record_or_stop(void* context, const IndexRecord& record);

// Prints "Sortieren", brings the records taken into key order as sort_index does (equal keys keep
// their input order), writes them into the control file and copies the units, which the scan found
// in the input from 0 to scan.units_end, in that order into the unfinished output as
// write_sorted_file does, with its checks; a sort with more than one segment merges them from the
// storage. Releases what sort holds.
void write_external_sort_or_stop(ExternalSort& sort, UnfinishedOutput& output,
                                 const ScanResult& scan);

#ifdef KALMUR_FAULT_SEAM
// Test seam: the budgets in records (at least 1; 0 gives back MERGE_BUDGET_RECORDS) and in bytes
// of units (0 gives back MERGE_BUDGET_TEXT), so that a test run merges segments of a few records or
// bytes each, and the average below which a segment's units are kept (0 gives back
// KEPT_UNIT_AVERAGE_MAX).
void set_merge_budget(std::uint32_t records, std::size_t text_bytes = 0,
                      std::size_t kept_average = 0);
#endif

}  // namespace kalmur
