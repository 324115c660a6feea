// A whole sort in a temporary directory on a fuzzed input with fuzzed marker arguments: before the
// sort the records cover the data from 0 without gap; after it the keys are in order; the output is
// exactly the recorded units in that order.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_directory.h"
#include "index/control_file.h"
#include "input/prepare.h"
#include "input/scan.h"
#include "io/unfinished_output.h"
#include "marker/escape.h"
#include "output/sorted_writer.h"
#include "platform/file_io.h"
#include "sort/index_sort.h"

namespace {

// A file that can't be opened aborts, so a missing output can't pass for an empty one when nothing
// is expected.
std::string read_all(const char* name) {
  std::string bytes;
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) std::abort();
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

// Mode wb drops what the previous fuzz input left, so a shorter input has no older bytes behind
// it.
void write_all(const char* name, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

// Decodes in place: the marker points into the argument's buffer, so the vector must outlive it
// and must not grow afterwards.
kalmur::Marker take_marker(std::vector<char>& argument) {
  const std::size_t length = kalmur::decode_marker(argument.data());
  return kalmur::Marker{reinterpret_cast<const unsigned char*>(argument.data()), length};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_fuzz_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Layout: three marker arguments, each up to a zero byte, then the input file's bytes. Inputs
  // stay below one read window (run with -max_len), so the run never stops with a unit too large.
  std::vector<char> arguments[3];
  // The bytes A 0 0 B 0 x give the arguments "A", "" and "B" and the input "x". Where the data
  // runs out early, the remaining arguments hold only their terminator.
  std::size_t at = 0;
  for (std::vector<char>& argument : arguments) {
    while (at < size && data[at] != 0) argument.push_back(static_cast<char>(data[at++]));
    argument.push_back('\0');
    if (at < size) ++at;
  }
  // at never passes size, so the subtraction can't wrap.
  if (size - at > 30000) return 0;
  // The size counts the terminator, so more than 1 means that at least one byte was given. With
  // "A", "" and "B" the field is off, and so the second marker is too.
  const bool use_field = arguments[1].size() > 1;
  const bool use_second = use_field && arguments[2].size() > 1;
  const kalmur::Marker end = take_marker(arguments[0]);
  const kalmur::Marker field = take_marker(arguments[1]);
  const kalmur::Marker second = take_marker(arguments[2]);
  write_all("input.txt", data + at, size - at);

  kalmur::File input{kalmur::platform::open_read_write("input.txt"), "input.txt"};
  if (input.fd == kalmur::platform::NO_FILE) std::abort();
  const kalmur::File here = kalmur::hold_current_directory_or_stop();
  // Stands in for the input's status in the access checks: with 0644, control_mode_allowed masks
  // with 0744 whatever the group, so a control file of 0666 would be cut to 0644.
  kalmur::FileStatus unrelated_input;
  unrelated_input.mode = 0644;
  const kalmur::OutputTarget target = kalmur::find_output_target_or_stop(here, "OUTPUT.SRT");
  kalmur::ControlFile control = kalmur::open_control_file(here, unrelated_input, target);
  // The directory stays the same between fuzz inputs, so the control file may still hold the
  // records of the previous one.
  kalmur::begin_rewriting_control_file_or_stop(control, unrelated_input);
  std::vector<unsigned char> window(kalmur::WINDOW_SIZE);
  kalmur::FileStatus prepared_status;
  const std::int64_t data_length = kalmur::prepare_input(input, end, prepared_status);
  std::vector<kalmur::IndexRecord> records;
  // The lambda captures nothing and reaches the vector through context, so records must stay in
  // place during the scan.
  const kalmur::RecordSink sink{
      [](void* context, const kalmur::IndexRecord& record) {
        static_cast<std::vector<kalmur::IndexRecord>*>(context)->push_back(record);
      },
      &records};
  const kalmur::ScanResult scan = kalmur::scan_units(
      input, data_length, end,
      kalmur::KeyMarkers{use_field ? &field : nullptr, use_second ? &second : nullptr},
      window.data(), sink, kalmur::ScanLimits{});
  const std::uint32_t count = scan.unit_count;
  const std::int64_t units_end = scan.units_end;
  if (records.size() != count) std::abort();

  // Read again after prepare_input, since the offsets in the records refer to the prepared file.
  const std::string prepared = read_all("input.txt");
  if (static_cast<std::int64_t>(prepared.size()) < data_length) std::abort();
  if (static_cast<std::int64_t>(prepared.size()) != prepared_status.size) std::abort();
  // Records 0 to 5 and 5 to 9 pass; a second one starting at 6 would leave a gap and abort.
  // Without records, units_end must be 0.
  std::int32_t expected_start = 0;
  for (const kalmur::IndexRecord& record : records) {
    if (record.start_offset != expected_start) std::abort();
    if (record.end_offset - record.start_offset < static_cast<std::int32_t>(end.length))
      std::abort();
    expected_start = record.end_offset;
  }
  if (expected_start != units_end || units_end > data_length) std::abort();
  // With a marker of 3 bytes a rest of 2 passes and one of 3 aborts. A scan that reached MAX_UNITS
  // may leave more, and an empty marker would make even a rest of 0 fail.
  if (count < kalmur::MAX_UNITS && end.length > 0 &&
      data_length - units_end >= static_cast<std::int64_t>(end.length)) {
    std::abort();
  }

  kalmur::sort_index(control, records.data(), count);
  kalmur::finish_control_file_or_stop(control, count);
  // Overwrites the records in memory, so the checks below judge what the control file holds.
  kalmur::read_index(control, count, records.data());
  std::string expected_output;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      const int order = kalmur::compare_sort_keys(records[i - 1], records[i]);
      // Equal keys keep their input order.
      if (order > 0 || (order == 0 && records[i - 1].start_offset > records[i].start_offset)) {
        std::abort();
      }
    }
    expected_output +=
        prepared.substr(static_cast<std::size_t>(records[i].start_offset),
                        static_cast<std::size_t>(records[i].end_offset - records[i].start_offset));
  }
  kalmur::UnfinishedOutput output =
      kalmur::create_unfinished_output_or_stop(target, unrelated_input);
  kalmur::write_sorted_file(input, control, output, scan);
  kalmur::put_output_in_place_or_stop(output, target, unrelated_input);
  // The output has its name only once it is put in place; with no units it must be empty.
  if (read_all("OUTPUT.SRT") != expected_output) std::abort();
  return 0;
}
