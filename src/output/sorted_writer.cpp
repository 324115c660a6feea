#include "output/sorted_writer.h"

#include <algorithm>

#include "io/progress.h"
#include "io/resources.h"

namespace kalmur {
namespace {

// Adds record's range to the ranges written, and shows how far the writing is.
void note_written(SortedOutput& writer, const IndexRecord& record) {
  add_range(writer.copied, record.start_offset, record.end_offset);
  writer.bytes_written += static_cast<std::uint64_t>(record.end_offset - record.start_offset);
  show_progress(ProgressPhase::WRITING, writer.bytes_written,
                static_cast<std::uint64_t>(writer.units_end));
}

// Copies bytes [offset, offset + length) of source to the output in pieces that the buffer holds:
// a long block inside the kernel where the channel can and in_kernel_allowed, a short one gathered
// behind the blocks before it.
void copy_block_or_stop(CopyChannel& channel, const File& source, std::int64_t offset,
                        std::int64_t length, const File& output, bool in_kernel_allowed = true) {
  const bool in_kernel =
      in_kernel_allowed && length >= KERNEL_COPY_MIN && copies_in_kernel(channel);
  while (length > 0) {
    const auto piece = static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(channel.buffer_size)));
    if (in_kernel) {
      copy_range_or_stop(channel, source, offset, piece, output);
    } else {
      gather_range_or_stop(channel, source, offset, piece, output);
    }
    offset += static_cast<std::int64_t>(piece);
    length -= static_cast<std::int64_t>(piece);
  }
}

// The most bytes of blocks that wait in the plan: what the buffer holds beside the gathered bytes
// that a write on a piece boundary leaves in it, so that the writes stay on those boundaries.
std::size_t plan_room(const SortedOutput& writer) {
  const auto piece = static_cast<std::size_t>(platform::OUTPUT_PIECE);
  const std::size_t size = writer.channel.buffer_size;
  return size > 2 * piece ? size - piece : size;
}

// Reads the blocks that wait in the plan into the buffer, several at once.
void read_planned_blocks_or_stop(SortedOutput& writer) {
  if (writer.planned == 0) return;
  gather_ranges_or_stop(writer.channel, *writer.input, writer.plan, writer.planned, *writer.output,
                        &writer.readers);
  writer.planned = 0;
  writer.planned_bytes = 0;
}

// Copies the waiting block of units from the input: a short one joins the plan where the writer
// has one, to be read with the blocks before it; a long one is copied by itself after them.
void copy_waiting_block_or_stop(SortedOutput& writer) {
  const std::int64_t length = writer.block_length;
  writer.block_length = 0;
  if (length == 0) return;
  const bool in_kernel = length >= KERNEL_COPY_MIN && copies_in_kernel(writer.channel);
  const auto bytes = static_cast<std::size_t>(length);
  if (writer.plan != nullptr && !in_kernel && bytes <= plan_room(writer)) {
    if (writer.planned == writer.plan_capacity ||
        writer.planned_bytes + bytes > plan_room(writer)) {
      read_planned_blocks_or_stop(writer);
    }
    writer.plan[writer.planned++] = GatherRange{writer.block_start, bytes};
    writer.planned_bytes += bytes;
    return;
  }
  read_planned_blocks_or_stop(writer);
  copy_block_or_stop(writer.channel, *writer.input, writer.block_start, length, *writer.output);
}

// Copies every block that waits, before bytes that come from elsewhere.
void copy_waiting_blocks_or_stop(SortedOutput& writer) {
  copy_waiting_block_or_stop(writer);
  read_planned_blocks_or_stop(writer);
}

}  // namespace

void begin_sorted_output_or_stop(SortedOutput& writer, const File& input,
                                 const ControlFile& control, UnfinishedOutput& output,
                                 const ScanResult& scan, const WriterMemory& memory) {
  writer = SortedOutput{};
  writer.input = &input;
  writer.output = &output.file;
  writer.control = &control.file;
  writer.units_end = scan.units_end;
  writer.expected = scan.covered;
  if (memory.buffer == nullptr) {
    writer.buffer = static_cast<unsigned char*>(allocate_or_stop(WRITER_BUFFER_SIZE));
    begin_copy(writer.channel, writer.buffer, WRITER_BUFFER_SIZE);
  } else if (memory.plan == nullptr && memory.behind != nullptr) {
    begin_copy(writer.channel, memory.buffer, memory.buffer_size, memory.behind,
               platform::SpareUse::WRITE_BEHIND);
  } else if (memory.plan != nullptr && memory.buffer_size >= 2) {
    // Units read many at once go into one half of the memory while the other half is written.
    const std::size_t half = memory.buffer_size / 2;
    begin_copy(writer.channel, memory.buffer, half, memory.buffer + half);
  } else {
    begin_copy(writer.channel, memory.buffer, memory.buffer_size);
  }
  writer.plan = memory.plan;
  writer.plan_capacity = memory.plan_capacity;
  // The blocks of a plan are read by several workers at once, each through a descriptor of its
  // own where the system has one.
  if (writer.plan != nullptr) open_input_readers(writer.readers, input.fd);
  say(MSG_WRITE_PHASE);
}

void write_unit_or_stop(SortedOutput& writer, const IndexRecord& record) {
  const std::int64_t unit_length = unit_length_of(record);
  if (record.start_offset < 0 || record.end_offset > writer.units_end || unit_length <= 0) {
    stop_run(MSG_CONTROL_FILE_DAMAGED, writer.control->name.c_str());
  }
  note_written(writer, record);
  // Units that follow one another in the input as well as in key order are copied together: a
  // sorted or nearly sorted input is then copied in few large blocks instead of one block per unit.
  const bool joins_block =
      writer.block_length > 0 && record.start_offset == writer.block_start + writer.block_length;
  if (!joins_block) {
    copy_waiting_block_or_stop(writer);
    writer.block_start = record.start_offset;
  }
  writer.block_length += unit_length;
}

void write_unit_text_or_stop(SortedOutput& writer, const IndexRecord& record,
                             const unsigned char* text) {
  copy_waiting_blocks_or_stop(writer);
  note_written(writer, record);
  auto length = static_cast<std::size_t>(unit_length_of(record));
  while (length > 0) {
    const std::size_t piece = std::min(length, writer.channel.buffer_size);
    gather_bytes_or_stop(writer.channel, text, piece, *writer.output);
    text += piece;
    length -= piece;
  }
}

void write_unit_from_or_stop(SortedOutput& writer, const IndexRecord& record, const File& file,
                             std::int64_t offset) {
  copy_waiting_blocks_or_stop(writer);
  note_written(writer, record);
  // Through the buffer, never inside the kernel: the bytes have then left file when this returns,
  // and the caller may give them back (a pipe would still hold the file's own pages).
  copy_block_or_stop(writer.channel, file, offset, unit_length_of(record), *writer.output, false);
}

void finish_sorted_output_or_stop(SortedOutput& writer, const ControlFile& control) {
  copy_waiting_blocks_or_stop(writer);
  close_input_readers(writer.readers);
  finish_copy_or_stop(writer.channel, *writer.output);
  end_copy(writer.channel);
  // The scan's ranges tile the data from 0 to units_end: the same ranges, each once, cover it.
  if (!same_ranges(writer.copied, writer.expected)) {
    stop_run(MSG_CONTROL_FILE_DAMAGED, control.file.name.c_str());
  }
  release_block(writer.buffer);
  writer.buffer = nullptr;
}

void write_sorted_file(const File& input, ControlFile& control, UnfinishedOutput& output,
                       const ScanResult& scan) {
  const std::uint32_t unit_count = scan.unit_count;
  SortedOutput writer;
  begin_sorted_output_or_stop(writer, input, control, output, scan);
  IndexRecord records[PENDING_RECORDS];
  for (std::uint32_t first = 0; first < unit_count; first += PENDING_RECORDS) {
    const auto count = std::min<std::uint32_t>(unit_count - first, PENDING_RECORDS);
    read_index_records_or_stop(control, first, count, records);
    for (std::uint32_t i = 0; i < count; ++i) write_unit_or_stop(writer, records[i]);
  }
  finish_sorted_output_or_stop(writer, control);
}

}  // namespace kalmur
