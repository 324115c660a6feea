#include "output/sorted_writer.h"

#include "index/control_file.h"
#include "index/scan.h"
#include "platform/file_io.h"

namespace kalmur {
namespace {

// Copies length bytes of the input at input_pos to the output at output_pos, by one read and one
// write through the copy buffer.
void copy_block(File& input, std::int64_t input_pos, File& output, std::int64_t output_pos,
                unsigned char* copy_buffer, std::size_t length) {
  read_exact(input, input_pos, copy_buffer, length);
  write_exact(output, output_pos, copy_buffer, length);
}

}  // namespace

void write_sorted_file(File& input, const std::string& output_name, std::uint32_t unit_count) {
  auto* copy_buffer = static_cast<unsigned char*>(allocate_or_stop(WINDOW_SIZE));
  File control = open_control_file();

  // The new output grows under a name of its own and replaces the old one only once complete.
  std::string temp_name;
  File output{platform::create_temp_beside(output_name.c_str(), temp_name), output_name.c_str()};
  if (output.stream.file == nullptr) stop_run(MSG_RENAME_FAILED, output.name);
  set_output_to_discard_on_stop(output.stream.file, temp_name.c_str());

  print_message(MSG_WRITE_PHASE);
  // Units that follow one another in the input as well as in key order are copied together, as
  // long as they fit into the copy buffer: a sorted or nearly sorted input is then copied in few
  // large blocks instead of one block per unit.
  std::int64_t output_pos = 0;
  std::int64_t block_start = 0;
  std::size_t block_length = 0;
  IndexRecord record;
  for (std::uint32_t i = 0; i < unit_count; ++i) {
    read_index_record(control, i, record);
    const std::int64_t unit_length =
        static_cast<std::int64_t>(record.end_offset) - record.start_offset;
    if (record.start_offset < 0 || unit_length <= 0 || unit_length > WINDOW_SIZE) {
      stop_run(MSG_CONTROL_FILE_DAMAGED, control.name);
    }
    const auto length = static_cast<std::size_t>(unit_length);
    const bool joins_block =
        block_length > 0 &&
        record.start_offset == block_start + static_cast<std::int64_t>(block_length) &&
        block_length + length <= WINDOW_SIZE;
    if (!joins_block) {
      if (block_length > 0) {
        copy_block(input, block_start, output, output_pos, copy_buffer, block_length);
        output_pos += static_cast<std::int64_t>(block_length);
      }
      block_start = record.start_offset;
      block_length = 0;
    }
    block_length += length;
  }
  if (block_length > 0) {
    copy_block(input, block_start, output, output_pos, copy_buffer, block_length);
  }
  platform::release_block(copy_buffer);

  close_control_file(control);
  close_or_stop(input);
  set_output_to_discard_on_stop(nullptr, temp_name.c_str());
  close_or_stop(output);
  if (!platform::rename_replacing(temp_name.c_str(), output_name.c_str())) {
    stop_run(MSG_RENAME_FAILED, output.name);
  }
  set_output_to_discard_on_stop(nullptr, nullptr);
}

}  // namespace kalmur
