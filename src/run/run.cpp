#include "run/run.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "index/control_file.h"
#include "input/input_file.h"
#include "input/prepare.h"
#include "input/scan.h"
#include "input/size_hint.h"
#include "io/checked_io.h"
#include "io/merge_storage.h"
#include "io/messages.h"
#include "io/progress.h"
#include "io/resources.h"
#include "io/stop.h"
#include "io/unfinished_output.h"
#include "marker/escape.h"
#include "output/output_name.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "run/options.h"
#include "run/warnings.h"
#include "sort/sorter.h"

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
  begin_progress();
  return true;
}

// Turns the marker arguments (arguments[2] to arguments[4], as many as there are) into their bytes
// before they are decoded; false when one of them holds a character that has no byte there.
bool take_marker_arguments(const std::vector<char*>& arguments) {
  for (std::size_t at = 2; at < arguments.size() && at <= 4; ++at) {
    if (!platform::take_marker_bytes(arguments[at])) return false;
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
void refuse_output_that_is_input_or_stop(const FileStatus& input, const OutputTarget& target) {
  if (platform::same_file(input, target.earlier)) {
    stop_run(MSG_OUTPUT_IS_INPUT, target.name, refused(MSG_REASON_SAME_FILE));
  }
}

// An earlier output that another program holds open cannot be replaced on Windows: refused before
// anything changes (one that opens it later meets the rename's failure). After the same-file
// refusal, as this run holds the input open itself.
void refuse_held_earlier_output_or_stop(const OutputTarget& target) {
  if (target.earlier.kind == FileKind::REGULAR &&
      platform::held_by_another_program(target.place.directory.fd, target.place.leaf.c_str())) {
    stop_run(MSG_OUTPUT_NOT_MADE, target.name, refused(MSG_REASON_IN_USE));
  }
}

// Beyond the limits the data and its end marker must fit the control file's 32-bit offsets.
void refuse_data_beyond_offsets_or_stop(const RunOptions& options, const FileStatus& input,
                                        const Marker& end_marker, const char* input_name) {
  if (options.beyond_limits &&
      input.size + static_cast<std::int64_t>(end_marker.length) > MAX_DATA_LENGTH) {
    stop_run(MSG_INPUT_TOO_LARGE, input_name, refused(MSG_REASON_TOO_LARGE));
  }
}

// Standard output or standard error that is the input or the control file would write the report
// into the data or the index: refused before the banner, before anything is written to it, with the
// message on the other stream. The names are looked at as given (the input's links followed).
void refuse_standard_streams_on_run_files_or_stop(const char* input_name) {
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
    if (error_file == nullptr) say(MSG_STDOUT_IS_RUN_FILE, output_file);
    std::exit(EXIT_STOPPED);
  }
  if (error_file != nullptr) {
    say(MSG_BANNER);
    stop_run(MSG_STDERR_IS_RUN_FILE, error_file);
  }
}

// The final report comes after the output is in place, so it allocates nothing that could fail.
void print_final_report(std::uint32_t unit_count, const std::string& output_name) {
  char digits[DECIMAL_SIZE];
  say(MSG_UNIT_COUNT);
  print_text(decimal_text(unit_count, digits));
  say(MSG_OUTPUT_FILE);
  print_text(output_name);
}

// The run's files and what it knows of them, from the first look to the end: each step below
// takes what the steps before it made.
struct RunFiles {
  RunOptions options;
  const char* input_name = nullptr;
  File here;
  File beside;
  File input;
  FileStatus input_status;
  std::string output_name;
  OutputTarget target;
  DescriptorReserve descriptors;
  std::string end_marker_typed;  // the marker arguments before their decoding, for the warnings
  std::string field_typed;
  std::string second_field_typed;
  Marker end_marker;
  Marker field;
  Marker second_field;
  KeyMarkers key_markers;
  unsigned char* window = nullptr;
  Sorter sort;
  ControlFile control;
  UnfinishedOutput output;
  File reserve;
  FileStatus prepared;
  InputBefore before;
  std::int64_t data_length = 0;
  // German order of the keys, asked for with --din (nullptr: the keys' bytes as they are).
  DinOrder din;
  DinOrder* din_order = nullptr;
  bool encoding_said = false;
  // Within the limits the scan comes before any change, on the data as the plan describes it.
  bool scanned_before_changes = false;
  InputPlan plan;
  ScanResult scan;
};

// Where the scan's records go while a scan only looks at the keys.
void discard_record(void*, const IndexRecord&) {}

// For --din without an encoding: a scan of the keys (within the limits all of them, beyond them
// those of the first window) guesses their encoding, which a line on standard error names; the
// scan that sorts then folds the keys in it.
void guess_key_encoding_or_stop(RunFiles& run, std::int64_t data_length, ScanLimits limits) {
  if (run.options.din != DinRequest::GUESS) return;
  run.din = DinOrder{};
  run.din.guessing = true;
  limits.din = &run.din;
  limits.first_window_only = run.options.beyond_limits;
  scan_units(run.input, data_length, run.end_marker, run.key_markers, run.window,
             RecordSink{discard_record, nullptr}, limits);
  run.din.guessing = false;
  run.din.encoding = guessed_encoding(run.din.guess);
  if (!run.encoding_said) {
    say(MSG_DIN_ENCODING, run.input_name,
        run.din.encoding == TextEncoding::UTF8 ? "UTF-8" : "Codepage 437");
  }
  run.encoding_said = true;
}

// Within the limits the scan runs before anything changes, on the data as preparation will leave
// it, the end marker that the run has yet to append taken from memory; its at most 960 records
// wait in the sort. So a run that is bound to stop at a unit too large stops with the input, and
// the control file, as they were. Again under the locks where the input changed meanwhile.
void scan_before_any_change_or_stop(RunFiles& run) {
  if (run.options.beyond_limits) return;
  run.plan = plan_input_or_stop(run.input, run.end_marker, run.input_status);
  const ScanLimits limits{false, run.plan.before, run.plan.appends, true, run.din_order};
  guess_key_encoding_or_stop(run, run.plan.data_length, limits);
  begin_sort(run.sort, run.input, run.control, run.plan.data_length);
  run.scanned_before_changes = true;
  run.scan = scan_units(run.input, run.plan.data_length, run.end_marker, run.key_markers,
                        run.window, sort_sink(run.sort), limits);
}

// Answers a call that asks for no run (help, the version, an unknown option, too few arguments)
// with its exit status; -1 for a call that runs.
int answer_without_a_run(const RunOptions& options) {
  if (options.help || options.version) {
    if (options.help) say(MSG_HELP);
    return report_failed() ? EXIT_STOPPED : EXIT_COMPLETE;
  }
  if (options.unknown != nullptr || options.arguments.size() < 3 ||
      !take_marker_arguments(options.arguments)) {
    say(MSG_USAGE);
    if (options.unknown != nullptr) say(MSG_UNKNOWN_OPTION, options.unknown);
    say(MSG_USAGE_LINE);
    return EXIT_STOPPED;
  }
  return -1;
}

// Step 1: every check that changes nothing, so that a refused call leaves no control file
// behind, and the memory of the scan and the sort, so that a lack of it does not either. The
// directories are held from here on, so that no link or rename on the way to them can send the
// run elsewhere later. arguments[1] is the input name, arguments[2] on the markers.
void look_before_any_change_or_stop(RunFiles& run, int argument_count, char** arguments) {
  run.input_name = arguments[1];
  run.here = hold_current_directory_or_stop();
  run.beside = hold_directory_of_or_stop(run.here, run.input_name);
  run.input = open_input_or_stop(run.beside, run.input_name, run.input_status);
  run.output_name = derive_output_name(run.input_name);
  run.target = find_output_target_or_stop(run.beside, run.output_name);
  run.descriptors = reserve_descriptors_or_stop(run.input.name);

  run.end_marker_typed = arguments[2];
  run.end_marker = decode_marker_argument(arguments[2]);
  if (argument_count > 3) {
    run.field_typed = arguments[3];
    run.field = decode_marker_argument(arguments[3]);
  }
  if (argument_count > 4) {
    run.second_field_typed = arguments[4];
    run.second_field = decode_marker_argument(arguments[4]);
  }
  run.key_markers = KeyMarkers{argument_count > 3 ? &run.field : nullptr,
                               argument_count > 4 ? &run.second_field : nullptr};
  if (run.options.din != DinRequest::NONE) {
    run.din_order = &run.din;
    run.din.encoding = run.options.din == DinRequest::CP1252 ? TextEncoding::CP1252
                       : run.options.din == DinRequest::UTF8 ? TextEncoding::UTF8
                                                             : TextEncoding::CP437;
  }

  refuse_output_that_is_input_or_stop(run.input_status, run.target);
  refuse_held_earlier_output_or_stop(run.target);
  // Beyond the limits every offset of the data must still fit the control file's 32-bit fields.
  refuse_data_beyond_offsets_or_stop(run.options, run.input_status, run.end_marker, run.input_name);
  // A marker longer than the read window is never found: the scan would stop at its first window,
  // so the input is left as it is.
  if (!run.options.beyond_limits && run.end_marker.length > WINDOW_SIZE) {
    say(MSG_SCAN_PHASE);
    print_unit_size_hint_or_stop(
        run.input, 0, InputBefore{run.input_status.size, run.input_status.size}, run.end_marker);
    stop_run(MSG_UNIT_TOO_LARGE);
  }
  run.window = static_cast<unsigned char*>(allocate_or_stop(
      scan_window_size(run.end_marker, run.key_markers, run.options.beyond_limits)));
  // The sort's memory, for the data that the input holds once its end marker is there.
  reserve_sort_or_stop(run.sort, run.options.beyond_limits,
                       run.input_status.size + static_cast<std::int64_t>(run.end_marker.length));
  scan_before_any_change_or_stop(run);
}

// Steps 2 and 3: the control file's lock, then the input's, which runs on this input from other
// directories take too: they prepare and read it one at a time. A run never waits for the
// input's lock while it holds the control file's, so that no directory waits behind one input.
void lock_run_files_or_stop(RunFiles& run) {
  // A wait for a lock says so itself: no progress line stands meanwhile.
  pause_progress();
  release_descriptors(run.descriptors);
  run.control = open_control_file(run.here, run.input_status, run.target);
  if (!try_lock_for_update_or_stop(run.input)) {
    unlock_of(run.control.file);
    lock_for_update_or_stop(run.input, MSG_WAITING_FOR_INPUT);
    lock_or_stop(run.control.file, MSG_WAITING_FOR_CONTROL);
  }
}

// Step 4: under both locks every check again, as what was seen before a wait may be gone; then
// every file that the run needs is made before the first change.
void check_again_and_make_files_or_stop(RunFiles& run) {
  check_input_still_named_or_stop(run.beside, run.input, run.input_status);
  run.input_status = status_or_stop(run.input);
  if (run.scanned_before_changes && !platform::unchanged(run.input_status, run.plan.looked)) {
    scan_before_any_change_or_stop(run);
  }
  if ((run.input_status.mode & 0222) == 0) {
    stop_run(MSG_NOT_FOUND, run.input.name, refused(MSG_REASON_WRITE_PROTECTED));
  }
  run.target = find_output_target_or_stop(run.beside, run.output_name);
  refuse_output_that_is_input_or_stop(run.input_status, run.target);
  refuse_held_earlier_output_or_stop(run.target);
  refuse_data_beyond_offsets_or_stop(run.options, run.input_status, run.end_marker, run.input_name);
  check_control_file_again_or_stop(run.control, run.here, run.input_status, run.target);
  run.output = create_unfinished_output_or_stop(run.target, run.input_status);
  make_sort_files_or_stop(run.sort);
  run.reserve = reserve_descriptor_or_stop(run.input.name);
  // An input that grew while the run waited may need more of the sort's memory.
  reserve_sort_or_stop(run.sort, run.options.beyond_limits,
                       run.input_status.size + static_cast<std::int64_t>(run.end_marker.length));
}

// Step 5: the changes begin. The input gets its end marker and the control file's rewrite begins
// (from here on a stop leaves it empty but for the records written); beyond the limits, and
// within them where the marker was appended, the scan then hands every unit's record to the sort.
ScanResult prepare_and_scan_or_stop(RunFiles& run) {
  const bool scanned = run.scanned_before_changes;
  run.data_length = prepare_input(run.input, run.end_marker, run.prepared, &run.before,
                                  scanned ? &run.plan : nullptr);
  begin_rewriting_control_file_or_stop(run.control, run.input_status);
  say(MSG_SCAN_PHASE);
  // Where the run appended the end marker, the append's times cover those of a rewrite by another
  // process in the moment around it: the data is scanned again as it now is, so that the records
  // are those of the bytes that the writer copies (a change after this scan moves the times past
  // the look after the append, which the last checks compare with).
  const bool scan_again = scanned && run.plan.appends;
  if (!scanned || scan_again) {
    ScanLimits limits{run.options.beyond_limits, run.before, false, false, run.din_order};
    if (!scan_again) guess_key_encoding_or_stop(run, run.data_length, limits);
    begin_sort(run.sort, run.input, run.control, run.data_length);
    // Data that the sort's memory holds is read into it whole, and stays there for the sort.
    unsigned char* const whole = take_memory_for_whole_data(run.sort);
    limits.whole_data_window = whole != nullptr;
    run.scan = scan_units(run.input, run.data_length, run.end_marker, run.key_markers,
                          whole != nullptr ? whole : run.window, sort_sink(run.sort), limits);
  }
  if (run.scan.unit_limit_reached) say(MSG_UNIT_LIMIT);
  release_block(run.window);
  run.window = nullptr;
  if (run.scan.data_left_out && run.scan.unit_count < MAX_UNITS) say(MSG_DATA_LEFT_OUT);
  return run.scan;
}

// Step 6: the records in key order into the control file, which then holds them alone, the units
// in that order into the unfinished output, written through to the disk.
void sort_and_write_or_stop(RunFiles& run, const ScanResult& scan) {
  write_sorted_or_stop(run.sort, run.output, scan);
  finish_control_file_or_stop(run.control, scan.unit_count);
  flush_unfinished_output_or_stop(run.output, run.target);
}

// Step 7: the last checks, the output put in place, the report; returns the exit status.
int finish_run_or_stop(RunFiles& run, const ScanResult& scan) {
  // Writes that a file system fails only at a close show here, while the output can still stay out.
  check_writes_or_stop(run.input, run.reserve);
  check_writes_or_stop(run.control.file, run.reserve);
  stop_if_input_changed(run.input, run.prepared);
  // The input's name must still stand for the file that was sorted: a file saved over it since is
  // newer than this output.
  check_input_still_named_or_stop(run.beside, run.input, run.prepared);
  // A run whose report so far did not reach standard output has not told its user what it did.
  if (report_failed()) stop_run(MSG_REPORT_FAILED);
  put_output_in_place_or_stop(run.output, run.target, run.input_status);
  // The output is in place: the final report is told as far as it can be, the status stays.
  end_progress();
  platform::ignore_broken_pipe();
  print_final_report(scan.unit_count, run.target.name);
  if (report_failed()) say(MSG_REPORT_FAILED);
  const std::vector<bool>& separated = run.options.after_separator;
  const bool field_given = run.key_markers.field != nullptr;
  const bool second_field_given = run.key_markers.second != nullptr;
  warn_after_report(RunOutcome{run.input_name, run.end_marker_typed, field_given, run.field_typed,
                               field_given && separated[3], second_field_given,
                               run.second_field_typed, second_field_given && separated[4],
                               run.data_length, run.before, &scan});
  return scan.data_left_out ? EXIT_DATA_LEFT_OUT : EXIT_COMPLETE;
}

}  // namespace

int run_kalmur(int argc, char** argv) {
  if (!prepare_process()) return EXIT_STOPPED;
  RunOptions options = parse_options(argc, argv);
  // arguments[1] is the input name, wherever the options stood.
  char** const arguments = options.arguments.data();
  const auto argument_count = static_cast<int>(options.arguments.size());
  // Before the banner: a report that would go into the input or the control file is no report.
  if (options.unknown == nullptr && !options.help && !options.version && argument_count >= 3) {
    refuse_standard_streams_on_run_files_or_stop(arguments[1]);
  }
  say(MSG_BANNER);
  const int answered = answer_without_a_run(options);
  if (answered >= 0) return answered;

  RunFiles run;
  run.options = options;
  look_before_any_change_or_stop(run, argument_count, arguments);
  lock_run_files_or_stop(run);
  check_again_and_make_files_or_stop(run);
  const ScanResult scan = prepare_and_scan_or_stop(run);
  sort_and_write_or_stop(run, scan);
  return finish_run_or_stop(run, scan);
}

}  // namespace kalmur
