#include "output/sorted_writer.h"

#include <algorithm>

namespace kalmur {
namespace {

// Copies bytes [offset, offset + length) of source to the output in pieces that the buffer holds:
// a long block inside the kernel where the channel can, a short one gathered behind the blocks
// before it.
void copy_block(CopyChannel& channel, const File& source, std::int64_t offset, std::int64_t length,
                const File& output) {
  const bool in_kernel = length >= KERNEL_COPY_MIN && copies_in_kernel(channel);
  while (length > 0) {
    const auto piece = static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(WRITER_BUFFER_SIZE)));
    if (in_kernel) {
      copy_range_or_stop(channel, source, offset, piece, output);
    } else {
      gather_range_or_stop(channel, source, offset, piece, output);
    }
    offset += static_cast<std::int64_t>(piece);
    length -= static_cast<std::int64_t>(piece);
  }
}

// Copies the waiting block of units from the input.
void copy_waiting_block(SortedOutput& writer) {
  copy_block(writer.channel, *writer.input, writer.block_start, writer.block_length,
             *writer.output);
  writer.block_length = 0;
}

std::int64_t unit_length_of(const IndexRecord& record) {
  return static_cast<std::int64_t>(record.end_offset) - record.start_offset;
}

}  // namespace

void begin_sorted_output(SortedOutput& writer, const File& input, const ControlFile& control,
                         UnfinishedOutput& output, std::int64_t units_end) {
  writer.input = &input;
  writer.output = &output.file;
  writer.control = &control.file;
  writer.units_end = units_end;
  writer.buffer = static_cast<unsigned char*>(allocate_or_stop(WRITER_BUFFER_SIZE));
  begin_copy(writer.channel, writer.buffer, WRITER_BUFFER_SIZE);
  writer.block_start = 0;
  writer.block_length = 0;
  writer.copied = RangeSum{};
  print_message(MSG_WRITE_PHASE);
}

void write_unit(SortedOutput& writer, const IndexRecord& record) {
  const std::int64_t unit_length = unit_length_of(record);
  if (record.start_offset < 0 || record.end_offset > writer.units_end || unit_length <= 0) {
    stop_run(MSG_CONTROL_FILE_DAMAGED, writer.control->name.c_str());
  }
  add_range(writer.copied, record.start_offset, record.end_offset);
  // Units that follow one another in the input as well as in key order are copied together: a
  // sorted or nearly sorted input is then copied in few large blocks instead of one block per unit.
  const bool joins_block =
      writer.block_length > 0 && record.start_offset == writer.block_start + writer.block_length;
  if (!joins_block) {
    copy_waiting_block(writer);
    writer.block_start = record.start_offset;
  }
  writer.block_length += unit_length;
}

void write_unit_text(SortedOutput& writer, const IndexRecord& record, const unsigned char* text) {
  copy_waiting_block(writer);
  add_range(writer.copied, record.start_offset, record.end_offset);
  auto length = static_cast<std::size_t>(unit_length_of(record));
  while (length > 0) {
    const std::size_t piece = std::min(length, WRITER_BUFFER_SIZE);
    gather_bytes_or_stop(writer.channel, text, piece, *writer.output);
    text += piece;
    length -= piece;
  }
}

void write_unit_from(SortedOutput& writer, const IndexRecord& record, const File& file,
                     std::int64_t offset) {
  copy_waiting_block(writer);
  add_range(writer.copied, record.start_offset, record.end_offset);
  copy_block(writer.channel, file, offset, unit_length_of(record), *writer.output);
}

void finish_sorted_output(SortedOutput& writer, const ControlFile& control) {
  copy_waiting_block(writer);
  finish_copy_or_stop(writer.channel, *writer.output);
  end_copy(writer.channel);
  // The scan's ranges tile the data from 0 to units_end: the same ranges, each once, cover it.
  if (!same_ranges(writer.copied, control.scanned)) {
    stop_run(MSG_CONTROL_FILE_DAMAGED, control.file.name.c_str());
  }
  release_block(writer.buffer);
  writer.buffer = nullptr;
}

void write_sorted_file(const File& input, ControlFile& control, UnfinishedOutput& output,
                       std::uint32_t unit_count, std::int64_t units_end) {
  SortedOutput writer;
  begin_sorted_output(writer, input, control, output, units_end);
  IndexRecord records[PENDING_RECORDS];
  for (std::uint32_t first = 0; first < unit_count; first += PENDING_RECORDS) {
    const auto count = std::min<std::uint32_t>(unit_count - first, PENDING_RECORDS);
    read_index_records(control, first, count, records);
    for (std::uint32_t i = 0; i < count; ++i) write_unit(writer, records[i]);
  }
  finish_sorted_output(writer, control);
}

}  // namespace kalmur
