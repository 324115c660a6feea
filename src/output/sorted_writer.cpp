#include "output/sorted_writer.h"

#include <algorithm>

#include "io/checked_copy.h"

namespace kalmur {
namespace {

// Copies input bytes [offset, offset + length) to the output in pieces that the buffer holds: a
// long block inside the kernel where the channel can, a short one gathered behind the blocks
// before it.
void copy_block(CopyChannel& channel, const File& input, std::int64_t offset, std::int64_t length,
                const File& output) {
  const bool in_kernel = length >= KERNEL_COPY_MIN && copies_in_kernel(channel);
  while (length > 0) {
    const auto piece = static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(WRITER_BUFFER_SIZE)));
    if (in_kernel) {
      copy_range_or_stop(channel, input, offset, piece, output);
    } else {
      gather_range_or_stop(channel, input, offset, piece, output);
    }
    offset += static_cast<std::int64_t>(piece);
    length -= static_cast<std::int64_t>(piece);
  }
}

}  // namespace

void write_sorted_file(const File& input, ControlFile& control, UnfinishedOutput& output,
                       std::uint32_t unit_count, std::int64_t units_end) {
  auto* copy_buffer = static_cast<unsigned char*>(allocate_or_stop(WRITER_BUFFER_SIZE));
  CopyChannel channel;
  begin_copy(channel, copy_buffer, WRITER_BUFFER_SIZE);

  print_message(MSG_WRITE_PHASE);
  // Units that follow one another in the input as well as in key order are copied together: a
  // sorted or nearly sorted input is then copied in few large blocks instead of one block per unit.
  std::int64_t block_start = 0;
  std::int64_t block_length = 0;
  RangeSum copied;
  IndexRecord records[PENDING_RECORDS];
  for (std::uint32_t first = 0; first < unit_count; first += PENDING_RECORDS) {
    const auto count = std::min<std::uint32_t>(unit_count - first, PENDING_RECORDS);
    read_index_records(control, first, count, records);
    for (std::uint32_t i = 0; i < count; ++i) {
      const IndexRecord& record = records[i];
      const std::int64_t unit_length =
          static_cast<std::int64_t>(record.end_offset) - record.start_offset;
      if (record.start_offset < 0 || record.end_offset > units_end || unit_length <= 0) {
        stop_run(MSG_CONTROL_FILE_DAMAGED, control.file.name.c_str());
      }
      add_range(copied, record.start_offset, record.end_offset);
      const bool joins_block =
          block_length > 0 && record.start_offset == block_start + block_length;
      if (!joins_block) {
        copy_block(channel, input, block_start, block_length, output.file);
        block_start = record.start_offset;
        block_length = 0;
      }
      block_length += unit_length;
    }
  }
  copy_block(channel, input, block_start, block_length, output.file);
  finish_copy_or_stop(channel, output.file);
  end_copy(channel);
  // The scan's ranges tile the data from 0 to units_end: the same ranges, each once, cover it.
  if (!same_ranges(copied, control.scanned)) {
    stop_run(MSG_CONTROL_FILE_DAMAGED, control.file.name.c_str());
  }
  release_block(copy_buffer);
}

}  // namespace kalmur
