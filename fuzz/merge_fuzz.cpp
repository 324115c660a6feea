// The index sort and writer beyond the limits on fuzzed records, handed over as the scan hands
// them, and fuzzed budgets: the control file afterwards holds exactly what std::stable_sort by key
// makes of the same records, and the output their units in that order, whether they were sorted in
// memory or merged from sorted runs, their units kept in memory, in the merge storage or copied
// from the input.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_directory.h"
#include "index/control_file.h"
#include "io/merge_storage.h"
#include "io/unfinished_output.h"
#include "sort/external_sort.h"
#include "sort/index_sort.h"

namespace {

std::string read_whole(const char* name) {
  std::string bytes;
  if (FILE* file = std::fopen(name, "rb")) {
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    std::fclose(file);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_fuzz_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Layout: one byte of record budget (1 to 256 records), one of byte budget (1 to 256 bytes),
  // then records of 3 bytes each: a key length of 0 to 55 and two key bytes that the key repeats,
  // so that equal keys and proper prefixes abound; the second key byte also gives the unit's
  // length, 1 to 16 bytes.
  if (size < 2) return 0;
  const std::uint32_t budget = 1U + data[0];
  const std::size_t text_budget = 1U + data[1];
  std::vector<kalmur::IndexRecord> records;
  std::string input_bytes;
  for (std::size_t at = 2; at + 3 <= size; at += 3) {
    kalmur::IndexRecord record;
    std::memset(&record, data[at + 1], sizeof record);
    const std::size_t length = data[at] % (kalmur::KEY_TEXT_MAX + 1);
    for (std::size_t i = 0; i < length; ++i) record.key[i] = data[at + 1 + i % 2];
    record.key[length] = 0;
    // Input order: the units follow one another; each unit's bytes tell which unit it is.
    record.start_offset = static_cast<std::int32_t>(input_bytes.size());
    const std::size_t unit_length = 1U + data[at + 2] % 16;
    for (std::size_t i = 0; i < unit_length; ++i) {
      input_bytes += static_cast<char>(records.size() * 31 + i);
    }
    record.end_offset = static_cast<std::int32_t>(input_bytes.size());
    records.push_back(record);
  }
  const auto count = static_cast<std::uint32_t>(records.size());

  if (FILE* file = std::fopen("INPUT", "wb")) {
    std::fwrite(input_bytes.data(), 1, input_bytes.size(), file);
    std::fclose(file);
  }
  const kalmur::File here = kalmur::hold_current_directory_or_stop();
  kalmur::FileStatus unrelated_input;
  unrelated_input.mode = 0644;
  kalmur::File input{kalmur::platform::open_read_write("INPUT"), "INPUT"};
  const kalmur::OutputTarget target = kalmur::find_output_target_or_stop(here, "OUTPUT.SRT");
  kalmur::ControlFile control = kalmur::open_control_file(here, unrelated_input, target);
  kalmur::begin_rewriting_control_file_or_stop(control, unrelated_input);
  kalmur::MergeStorage storage = kalmur::create_merge_storage_or_stop();
  kalmur::set_merge_budget(budget, text_budget);
  kalmur::UnfinishedOutput output =
      kalmur::create_unfinished_output_or_stop(target, unrelated_input);
  const auto data_length = static_cast<std::int64_t>(input_bytes.size());
  kalmur::ExternalSort sort;
  kalmur::reserve_external_sort_or_stop(sort, data_length);
  kalmur::begin_external_sort(sort, input, control, storage, data_length);
  kalmur::ScanResult scan;
  scan.units_end = data_length;
  for (const kalmur::IndexRecord& record : records) {
    kalmur::take_record_or_stop(&sort, record);
    kalmur::add_range(scan.covered, record.start_offset, record.end_offset);
    ++scan.unit_count;
  }
  kalmur::write_external_sort_or_stop(sort, output, scan);
  kalmur::finish_control_file_or_stop(control, count);
  kalmur::release_merge_storage(storage);
  kalmur::put_output_in_place_or_stop(output, target, unrelated_input);

  std::stable_sort(records.begin(), records.end(),
                   [](const kalmur::IndexRecord& a, const kalmur::IndexRecord& b) {
                     return kalmur::compare_sort_keys(a, b) < 0;
                   });
  std::vector<kalmur::IndexRecord> sorted(count);
  kalmur::read_index(control, count, sorted.data());
  std::string expected_output;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (std::memcmp(&sorted[i], &records[i], sizeof(kalmur::IndexRecord)) != 0) std::abort();
    expected_output += input_bytes.substr(
        static_cast<std::size_t>(records[i].start_offset),
        static_cast<std::size_t>(records[i].end_offset - records[i].start_offset));
  }
  if (read_whole("OUTPUT.SRT") != expected_output) std::abort();
  return 0;
}
