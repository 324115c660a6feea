#pragma once
// The sort of a run's records, its mode chosen once: within the limits the scan's at most
// MAX_UNITS records (61,440 bytes) are sorted in memory; beyond them the external sort of
// external_sort.h takes any number, in bounded memory. Either way the scan hands the records to the
// sort as it makes them, and the sort alone writes the control file.

#include <cstdint>

#include "index/control_file.h"
#include "index/index_record.h"
#include "input/scan.h"
#include "io/checked_io.h"
#include "io/merge_storage.h"
#include "io/unfinished_output.h"
#include "sort/external_sort.h"

namespace kalmur {

// The sort of one run of the program and the memory and files it holds.
struct Sorter {
  bool beyond_limits = false;
  IndexRecord* records = nullptr;  // within the limits: room for MAX_UNITS records
  std::uint32_t count = 0;         // within the limits: the records taken
  ControlFile* control = nullptr;
  const File* input = nullptr;
  ExternalSort external;  // beyond the limits
  MergeStorage storage;   // beyond the limits: where the external sort stores its sorted segments
};

// Takes the sort's memory, within the limits or beyond them, for data of about expected_length
// bytes, so that a lack of it stops the run before anything changes. Again on a sort that holds
// its memory already: more only where the data needs more (an input that grew meanwhile).
void reserve_sort_or_stop(Sorter& sort, bool beyond_limits, std::int64_t expected_length);

// Makes the files that the sort needs, before any change: beyond the limits the merge storage.
void make_sort_files_or_stop(Sorter& sort);

// Readies the sort for the records of the first data_length bytes of input.
void begin_sort(Sorter& sort, const File& input, ControlFile& control, std::int64_t data_length);

// Where the scan hands the sort its records, in input order.
RecordSink sort_sink(Sorter& sort);

// Memory of the sort begun that holds its whole data, lent to the scan, which reads the data into
// it and leaves it there for the sort (beyond the limits, where the units' memory holds it);
// otherwise nullptr.
unsigned char* take_memory_for_whole_data(Sorter& sort);

// Prints "Sortieren", brings the records taken into key order (equal keys keep their input
// order), writes them into the control file and copies the units that scan found, in that order,
// into the unfinished output; then lets go of the sort's memory and files.
void write_sorted_or_stop(Sorter& sort, UnfinishedOutput& output, const ScanResult& scan);

}  // namespace kalmur
