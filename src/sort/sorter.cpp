#include "sort/sorter.h"

#include "io/resources.h"
#include "output/sorted_writer.h"
#include "sort/index_sort.h"

namespace kalmur {
namespace {

// Within the limits: takes record, the next in input order. The scan ends at MAX_UNITS units; one
// more would lie beyond the sort's memory. It names the control file by its name, as the scan
// before any change hands records before the control file is open.
void take_record_in_memory_or_stop(void* context, const IndexRecord& record) {
  auto& sort = *static_cast<Sorter*>(context);
  if (sort.count == MAX_UNITS) stop_run(MSG_CONTROL_FILE_DAMAGED, CONTROL_FILE_NAME);
  sort.records[sort.count++] = record;
}

}  // namespace

void reserve_sort_or_stop(Sorter& sort, bool beyond_limits, std::int64_t expected_length) {
  sort.beyond_limits = beyond_limits;
  if (beyond_limits) {
    reserve_external_sort_or_stop(sort.external, expected_length);
  } else if (sort.records == nullptr) {
    sort.records =
        static_cast<IndexRecord*>(allocate_or_stop(std::size_t{MAX_UNITS} * sizeof(IndexRecord)));
  }
}

void make_sort_files_or_stop(Sorter& sort) {
  if (sort.beyond_limits) sort.storage = create_merge_storage_or_stop();
}

void begin_sort(Sorter& sort, const File& input, ControlFile& control, std::int64_t data_length) {
  sort.input = &input;
  sort.control = &control;
  sort.count = 0;
  if (sort.beyond_limits)
    begin_external_sort(sort.external, input, control, sort.storage, data_length);
}

RecordSink sort_sink(Sorter& sort) {
  if (sort.beyond_limits) return RecordSink{take_record_or_stop, &sort.external};
  return RecordSink{take_record_in_memory_or_stop, &sort};
}

unsigned char* take_memory_for_whole_data(Sorter& sort) {
  return sort.beyond_limits ? take_memory_for_whole_data(sort.external) : nullptr;
}

void write_sorted_or_stop(Sorter& sort, UnfinishedOutput& output, const ScanResult& scan) {
  if (sort.beyond_limits) {
    write_external_sort_or_stop(sort.external, output, scan);
    release_merge_storage(sort.storage);
    return;
  }
  sort_index(*sort.control, sort.records, sort.count);
  release_block(sort.records);
  sort.records = nullptr;
  write_sorted_file(*sort.input, *sort.control, output, scan);
}

}  // namespace kalmur
