#include "run/run.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "index/control_file.h"
#include "index/prepare.h"
#include "index/scan.h"
#include "index/size_hint.h"
#include "io/checked_file.h"
#include "io/merge_storage.h"
#include "io/messages.h"
#include "io/stop.h"
#include "io/unfinished_output.h"
#include "marker/escape.h"
#include "output/index_sort.h"
#include "output/run_merge.h"
#include "output/sorted_writer.h"
#include "platform/console.h"
#include "run/output_name.h"

namespace kalmur {
namespace {

// Every allocation that fails, std::string's included, ends the run like a failed block.
void stop_out_of_memory() { stop_run(MSG_OUT_OF_MEMORY); }

// Before the first file is opened: closed standard descriptors are filled, so that no file of the
// run can take their numbers; failed allocations and signals from outside are caught. False when a
// standard descriptor stays closed: then nothing may be printed or opened.
bool prepare_process() {
  if (!platform::open_closed_standard_descriptors()) return false;
  std::set_new_handler(stop_out_of_memory);
  platform::catch_stop_signals(discard_run_files);
  choose_message_encoding();
  return true;
}

// What the options before the input name ask for.
struct RunOptions {
  bool help = false;
  bool version = false;
  bool no_limits = false;
  const char* unknown = nullptr;  // an argument in the options' place that is no option
  int input_index = 1;            // where the input name stands in the argument vector
};

// Reads the options that stand before the input name: every argument from the first on that begins
// with "--", up to "--" itself, which ends them. "--help" and "--version" (and a single "-h", on
// Windows "/?" as well) are options as the one argument of the call; before other arguments they
// are the input's name, as they have always been.
RunOptions parse_options(int argc, char** argv) {
  RunOptions options;
  if (argc == 2) {
    const char* only = argv[1];
    options.help = std::strcmp(only, "--help") == 0 || std::strcmp(only, "-h") == 0 ||
                   (platform::NAMES_IGNORE_CASE && std::strcmp(only, "/?") == 0);
    options.version = std::strcmp(only, "--version") == 0;
    if (options.help || options.version) return options;
  }
  int at = 1;
  for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
    const char* option = argv[at];
    if (std::strcmp(option, "--") == 0) {
      ++at;
      break;
    }
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "--version") == 0) break;
    if (std::strcmp(option, "--no-limits") != 0) {
      options.unknown = option;
      break;
    }
    options.no_limits = true;
  }
  options.input_index = at;
  return options;
}

// Turns the marker arguments (argv[2] to argv[4], as many as there are) into their bytes before
// they are decoded; false when one of them holds a character that has no byte there.
bool take_marker_arguments(int argc, char** argv) {
  for (int at = 2; at < argc && at <= 4; ++at) {
    if (!platform::take_marker_bytes(argv[at])) return false;
  }
  return true;
}

Marker decode_marker_argument(char* argument) {
  const std::size_t length = decode_marker(argument);
  return Marker{reinterpret_cast<const unsigned char*>(argument), length};
}

// The input must be as preparation left it: a cut, a rewrite or an append since then would leave
// the output with other bytes than the records describe, or without data that belongs in it.
void stop_if_input_changed(const File& input, const FileStatus& prepared) {
  const FileStatus now = status_or_stop(input);
  if (!platform::unchanged(now, prepared)) {
    stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
  }
}

// The writer reads the input while it makes the output: they must be different files.
void refuse_output_that_is_input(const FileStatus& input, const OutputTarget& target) {
  if (platform::same_file(input, target.earlier)) {
    stop_run(MSG_OUTPUT_IS_INPUT, target.name, refused(MSG_REASON_SAME_FILE));
  }
}

// An earlier output that another program holds open cannot be replaced on Windows: refused before
// anything changes (one that opens it later meets the rename's failure). After the same-file
// refusal, as this run holds the input open itself.
void refuse_held_earlier_output(const OutputTarget& target) {
  if (target.earlier.kind == FileKind::REGULAR &&
      platform::held_by_another_program(target.place.directory.fd, target.place.leaf.c_str())) {
    stop_run(MSG_OUTPUT_NOT_MADE, target.name, refused(MSG_REASON_IN_USE));
  }
}

// Beyond the limits the data and its end marker must fit the control file's 32-bit offsets.
void refuse_data_beyond_offsets(const RunOptions& options, const FileStatus& input,
                                const Marker& end_marker, const char* input_name) {
  if (options.no_limits &&
      input.size + static_cast<std::int64_t>(end_marker.length) > MAX_DATA_LENGTH) {
    stop_run(MSG_INPUT_TOO_LARGE, input_name, refused(MSG_REASON_TOO_LARGE));
  }
}

// Standard output or standard error that is the input or the control file would write the report
// into the data or the index: refused before the banner, before anything is written to it, with the
// message on the other stream. The names are looked at as given (the input's links followed).
void refuse_standard_streams_on_run_files(const char* input_name) {
  FileStatus input;
  FileStatus control;
  if (!platform::status_of_name_for_comparison(input_name, true, input)) input = FileStatus{};
  if (!platform::status_of_name_for_comparison(CONTROL_FILE_NAME, false, control)) {
    control = FileStatus{};
  }
  // The name of the run's file that standard descriptor number is, or nullptr.
  const auto run_file_of = [&](int number) -> const char* {
    FileStatus stream;
    if (!platform::status_of_standard_stream(number, stream)) return nullptr;
    if (same_file(stream, input)) return input_name;
    if (same_file(stream, control)) return CONTROL_FILE_NAME;
    return nullptr;
  };
  const char* output_file = run_file_of(platform::STANDARD_OUTPUT);
  const char* error_file = run_file_of(platform::STANDARD_ERROR);
  // When both lead into the run's files, the refusal is told nowhere rather than into them.
  if (output_file != nullptr) {
    if (error_file == nullptr) print_error_line(MSG_STDOUT_IS_RUN_FILE, output_file);
    std::exit(EXIT_STOPPED);
  }
  if (error_file != nullptr) {
    print_message(MSG_BANNER);
    stop_run(MSG_STDERR_IS_RUN_FILE, error_file);
  }
}

// The final report comes after the output is in place, so it allocates nothing that could fail.
void print_final_report(std::uint32_t unit_count, const std::string& output_name) {
  char count_text[16];
  std::size_t length = 0;
  do {
    count_text[sizeof count_text - 1 - length++] = static_cast<char>('0' + unit_count % 10);
    unit_count /= 10;
  } while (unit_count > 0);
  print_message(MSG_UNIT_COUNT);
  print_text({count_text + sizeof count_text - length, length});
  print_message(MSG_OUTPUT_FILE);
  print_text(output_name);
}

}  // namespace

int run_kalmur(int argc, char** argv) {
  if (!prepare_process()) return EXIT_STOPPED;
  const RunOptions options = parse_options(argc, argv);
  // Before the banner: a report that would go into the input or the control file is no report.
  if (options.unknown == nullptr && argc - (options.input_index - 1) >= 3) {
    refuse_standard_streams_on_run_files(argv[options.input_index]);
  }
  print_message(MSG_BANNER);
  if (options.help || options.version) {
    if (options.help) print_message(MSG_HELP);
    return report_failed() ? EXIT_STOPPED : EXIT_COMPLETE;
  }
  if (options.unknown != nullptr) {
    print_message(MSG_USAGE);
    print_error_message_with_name(MSG_UNKNOWN_OPTION, options.unknown);
    return EXIT_STOPPED;
  }
  // From here on argv[1] is the input name, whatever options stood before it.
  argc -= options.input_index - 1;
  argv += options.input_index - 1;
  if (argc < 3 || !take_marker_arguments(argc, argv)) {
    print_message(MSG_USAGE);
    return EXIT_STOPPED;
  }

  // 1. Every check that changes nothing: a refused call leaves no control file behind. The
  // directories are held from here on, so that no link or rename on the way to them can send the
  // run elsewhere later.
  const File here = hold_current_directory_or_stop();
  const File beside = hold_directory_of_or_stop(here, argv[1]);
  FileStatus input_status;
  File input = open_input_or_stop(beside, argv[1], input_status);
  const std::string output_name = derive_output_name(argv[1]);
  OutputTarget target = find_output_target_or_stop(beside, output_name);
  DescriptorReserve descriptors = reserve_descriptors_or_stop(input.name);

  const Marker end_marker = decode_marker_argument(argv[2]);
  Marker field;
  Marker second_field;
  if (argc > 3) field = decode_marker_argument(argv[3]);
  if (argc > 4) second_field = decode_marker_argument(argv[4]);

  refuse_output_that_is_input(input_status, target);
  refuse_held_earlier_output(target);
  // Beyond the limits every offset of the data must still fit the control file's 32-bit fields.
  refuse_data_beyond_offsets(options, input_status, end_marker, argv[1]);
  // A marker longer than the read window is never found: the scan would stop at its first window,
  // so the input is left as it is.
  if (!options.no_limits && end_marker.length > WINDOW_SIZE) {
    print_message(MSG_SCAN_PHASE);
    print_unit_size_hint(input, 0, InputBefore{input_status.size, input_status.size}, end_marker);
    stop_run(MSG_UNIT_TOO_LARGE);
  }

  // Beyond the limits the scan's window and the sort's memory (for the data that the input holds
  // once its end marker is there) are taken now, so that a lack of them leaves no new control file
  // behind either; within the limits the window follows the control file.
  const KeyMarkers key_markers{argc > 3 ? &field : nullptr, argc > 4 ? &second_field : nullptr};
  const auto take_window = [&] {
    return static_cast<unsigned char*>(
        allocate_or_stop(scan_window_size(end_marker, key_markers, options.no_limits)));
  };
  unsigned char* window = nullptr;
  BoundedSort bounded_sort;
  if (options.no_limits) {
    window = take_window();
    reserve_bounded_sort(bounded_sort,
                         input_status.size + static_cast<std::int64_t>(end_marker.length));
  }

  // 2. and 3. The control file's lock, then the input's, which runs on this input from other
  // directories take too: they prepare and read it one at a time. A run never waits for the
  // input's lock while it holds the control file's, so that no directory waits behind one input.
  release_descriptors(descriptors);
  ControlFile control = open_control_file(here, input_status, target);
  if (!try_lock_for_update_or_stop(input)) {
    unlock_of(control.file);
    lock_for_update_or_stop(input, MSG_WAITING_FOR_INPUT);
    lock_or_stop(control.file, MSG_WAITING_FOR_CONTROL);
  }

  // 4. Under both locks every check again, as what was seen before a wait may be gone; then every
  // file that the run needs is made before the first change.
  check_input_still_named_or_stop(beside, input, input_status);
  input_status = status_or_stop(input);
  if ((input_status.mode & 0222) == 0) {
    stop_run(MSG_NOT_FOUND, input.name, refused(MSG_REASON_WRITE_PROTECTED));
  }
  target = find_output_target_or_stop(beside, output_name);
  refuse_output_that_is_input(input_status, target);
  refuse_held_earlier_output(target);
  refuse_data_beyond_offsets(options, input_status, end_marker, argv[1]);
  check_control_file_again_or_stop(control, here, input_status, target);
  UnfinishedOutput output = create_unfinished_output(target, input_status);
  // Beyond the limits the merge's private storage is made with the output, before any change.
  MergeStorage merge_storage;
  if (options.no_limits) merge_storage = create_merge_storage();
  File reserve = reserve_descriptor_or_stop(input.name);
  if (window == nullptr) window = take_window();
  // An input that grew while the run waited may need more of the sort's memory.
  if (options.no_limits) {
    reserve_bounded_sort(bounded_sort,
                         input_status.size + static_cast<std::int64_t>(end_marker.length));
  }

  // 5. The changes: the input's end marker, the control file, the output.
  FileStatus prepared;
  ScanLimits limits{options.no_limits, {}, {}};
  const std::int64_t data_length = prepare_input(input, end_marker, prepared, &limits.before);
  empty_control_file(control, input_status);

  // Beyond the limits the sort takes the records as the scan makes them.
  if (options.no_limits) {
    begin_bounded_sort(bounded_sort, input, control, merge_storage, data_length);
    limits.sink = RecordSink{take_record, &bounded_sort};
  }
  print_message(MSG_SCAN_PHASE);
  std::int64_t units_end = 0;
  const std::uint32_t unit_count =
      scan_units(input, data_length, end_marker, key_markers, window, control, units_end, limits);
  release_block(window);
  warn_if_marker_was_not_in_data(control, unit_count, data_length, limits.before);
  // The data ends with the end marker, so fewer bytes than the marker's length behind the last unit
  // are only the tail of a final marker that an overlapping occurrence already closed (CR LF CR LF
  // CR LF). As many bytes or more hold data that is in no unit: the unit limit was reached, or the
  // end marker is empty.
  const auto left_over = static_cast<std::uint64_t>(data_length - units_end);
  const bool data_left_out = left_over > 0 && left_over >= end_marker.length;
  if (data_left_out && unit_count < MAX_UNITS) print_message(MSG_DATA_LEFT_OUT);

  if (options.no_limits) {
    write_sorted_file_bounded(bounded_sort, output, units_end);
    release_merge_storage(merge_storage);
  } else {
    sort_index(control, unit_count);
    write_sorted_file(input, control, output, unit_count, units_end);
  }
  flush_unfinished_output(output, target);
  // Writes that a file system fails only at a close show here, while the output can still stay out.
  check_writes_or_stop(input, reserve);
  check_writes_or_stop(control.file, reserve);
  stop_if_input_changed(input, prepared);
  // The input's name must still stand for the file that was sorted: a file saved over it since is
  // newer than this output.
  check_input_still_named_or_stop(beside, input, prepared);
  // A run whose report so far did not reach standard output has not told its user what it did.
  if (report_failed()) stop_run(MSG_REPORT_FAILED);
  put_output_in_place(output, target, input_status);
  // The output is in place: the final report is told as far as it can be, the status stays.
  platform::ignore_broken_pipe();
  print_final_report(unit_count, target.name);
  if (report_failed()) print_error_message(MSG_REPORT_FAILED);
  return data_left_out ? EXIT_DATA_LEFT_OUT : EXIT_COMPLETE;
}

}  // namespace kalmur
