#include "run/run.h"

#include <string>

#include "index/control_file.h"
#include "index/prepare.h"
#include "index/scan.h"
#include "marker/escape.h"
#include "output/index_sort.h"
#include "output/sorted_writer.h"
#include "platform/file_io.h"
#include "run/file_ops.h"
#include "run/messages.h"
#include "run/output_name.h"

namespace kalmur {
namespace {

Marker decode_marker_argument(char* argument) {
  const std::size_t length = decode_marker(argument);
  return Marker{reinterpret_cast<const unsigned char*>(argument), length};
}

void print_final_report(std::uint32_t unit_count, const std::string& output_name) {
  print_message(MSG_UNIT_COUNT);
  print_text(std::to_string(unit_count));
  print_message(MSG_OUTPUT_FILE);
  print_text(output_name);
}

}  // namespace

int run_kalmur(int argc, char** argv) {
  print_message(MSG_BANNER);
  if (argc < 3) {
    print_message(MSG_USAGE);
    return EXIT_STOPPED;
  }

  // The input is read in whole windows and units and written once at most: it needs no buffer.
  File input{platform::open_stream(argv[1], "r+b", 0), argv[1]};
  if (input.stream.file == nullptr) {
    print_message(MSG_NOT_FOUND);
    return EXIT_STOPPED;
  }
  const std::string output_name = derive_output_name(argv[1]);

  const Marker end_marker = decode_marker_argument(argv[2]);
  Marker field;
  Marker second_field;
  if (argc > 3) field = decode_marker_argument(argv[3]);
  if (argc > 4) second_field = decode_marker_argument(argv[4]);

  // The writer reads the input while it makes the output, and the control file is emptied at once:
  // neither may be the input itself.
  if (platform::is_same_file(input.stream, output_name.c_str())) {
    stop_run(MSG_OUTPUT_IS_INPUT, output_name.c_str());
  }
  if (platform::is_same_file(input.stream, CONTROL_FILE_NAME)) {
    stop_run(MSG_INPUT_IS_CONTROL_FILE, CONTROL_FILE_NAME);
  }

  File control = create_control_file();
  auto* window = static_cast<unsigned char*>(allocate_or_stop(WINDOW_SIZE));
  const std::int64_t data_length = prepare_input(input, end_marker);

  print_message(MSG_SCAN_PHASE);
  std::int64_t units_end = 0;
  const std::uint32_t unit_count =
      scan_units(input, data_length, end_marker, argc > 3 ? &field : nullptr,
                 argc > 4 ? &second_field : nullptr, window, control, units_end);
  platform::release_block(window);
  // The data ends with the end marker, so fewer bytes than the marker's length behind the last unit
  // are only the tail of a final marker that an overlapping occurrence already closed (CR LF CR LF
  // CR LF). As many bytes or more hold data that is in no unit: the unit limit was reached, or the
  // end marker is empty.
  const auto left_over = static_cast<std::uint64_t>(data_length - units_end);
  const bool data_left_out = left_over > 0 && left_over >= end_marker.length;
  if (data_left_out && unit_count < MAX_UNITS) print_message(MSG_DATA_LEFT_OUT);

  sort_index(control, unit_count);
  write_sorted_file(input, output_name, unit_count);
  print_final_report(unit_count, output_name);
  return data_left_out ? EXIT_DATA_LEFT_OUT : EXIT_COMPLETE;
}

}  // namespace kalmur
