#include "output/sorted_writer.h"

#include <algorithm>

#include "index/scan.h"

namespace kalmur {
namespace {

// Where one unit lies in the input, for the check that the records cover the data.
struct UnitRange {
  std::int32_t start;
  std::int32_t end;
};

// The ranges, in any order, must tile [0, units_end) without gap or overlap.
bool ranges_cover_data(UnitRange* ranges, std::uint32_t count, std::int64_t units_end) {
  std::sort(ranges, ranges + count,
            [](const UnitRange& a, const UnitRange& b) { return a.start < b.start; });
  std::int64_t covered_to = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (ranges[i].start != covered_to) return false;
    covered_to = ranges[i].end;
  }
  return covered_to == units_end;
}

}  // namespace

void write_sorted_file(const File& input, ControlFile& control, OutputFile& output,
                       std::uint32_t unit_count, std::int64_t units_end) {
  auto* copy_buffer = static_cast<unsigned char*>(allocate_or_stop(WINDOW_SIZE));
  auto* ranges = static_cast<UnitRange*>(
      allocate_or_stop(std::max<std::size_t>(unit_count, 1) * sizeof(UnitRange)));
  CopyChannel channel;
  begin_copy(channel, copy_buffer, WINDOW_SIZE);

  print_message(MSG_WRITE_PHASE);
  // Units that follow one another in the input as well as in key order are copied together, as
  // long as they fit into the copy buffer: a sorted or nearly sorted input is then copied in few
  // large blocks instead of one block per unit.
  std::int64_t block_start = 0;
  std::size_t block_length = 0;
  IndexRecord records[PENDING_RECORDS];
  for (std::uint32_t first = 0; first < unit_count; first += PENDING_RECORDS) {
    const auto count = std::min<std::uint32_t>(unit_count - first, PENDING_RECORDS);
    read_index_records(control, first, count, records);
    for (std::uint32_t i = 0; i < count; ++i) {
      const IndexRecord& record = records[i];
      const std::int64_t unit_length =
          static_cast<std::int64_t>(record.end_offset) - record.start_offset;
      if (record.start_offset < 0 || record.end_offset > units_end || unit_length <= 0 ||
          unit_length > WINDOW_SIZE) {
        stop_run(MSG_CONTROL_FILE_DAMAGED, control.file.name.c_str());
      }
      ranges[first + i] = UnitRange{record.start_offset, record.end_offset};
      const auto length = static_cast<std::size_t>(unit_length);
      const bool joins_block =
          block_length > 0 &&
          record.start_offset == block_start + static_cast<std::int64_t>(block_length) &&
          block_length + length <= WINDOW_SIZE;
      if (!joins_block) {
        copy_range_or_stop(channel, input, block_start, block_length, output.file);
        block_start = record.start_offset;
        block_length = 0;
      }
      block_length += length;
    }
  }
  copy_range_or_stop(channel, input, block_start, block_length, output.file);
  finish_copy_or_stop(channel, output.file);
  end_copy(channel);
  if (!ranges_cover_data(ranges, unit_count, units_end)) {
    stop_run(MSG_CONTROL_FILE_DAMAGED, control.file.name.c_str());
  }
  release_block(ranges);
  release_block(copy_buffer);
}

}  // namespace kalmur
