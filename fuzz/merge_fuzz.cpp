// The index sort beyond the limits on fuzzed records and a fuzzed budget: the control file after
// sort_index_bounded holds exactly what std::stable_sort by key makes of the same records, whether
// they were sorted in memory or merged from sorted runs.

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
#include "output/index_sort.h"
#include "output/run_merge.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_fuzz_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Layout: one byte of budget (1 to 256 records), then records of 3 bytes each: a key length of
  // 0 to 55 and two key bytes that the key repeats, so that equal keys and proper prefixes abound.
  if (size < 1) return 0;
  const std::uint32_t budget = 1U + data[0];
  std::vector<kalmur::IndexRecord> records;
  for (std::size_t at = 1; at + 3 <= size; at += 3) {
    kalmur::IndexRecord record;
    std::memset(&record, data[at + 1], sizeof record);
    const std::size_t length = data[at] % (kalmur::KEY_TEXT_MAX + 1);
    for (std::size_t i = 0; i < length; ++i) record.key[i] = data[at + 1 + i % 2];
    record.key[length] = 0;
    // Input order: the units follow one another, one byte each.
    record.start_offset = static_cast<std::int32_t>(records.size());
    record.end_offset = record.start_offset + 1;
    records.push_back(record);
  }
  const auto count = static_cast<std::uint32_t>(records.size());

  const kalmur::File here = kalmur::hold_current_directory_or_stop();
  kalmur::FileStatus unrelated_input;
  unrelated_input.mode = 0644;
  const kalmur::OutputTarget target = kalmur::find_output_target_or_stop(here, "OUTPUT.SRT");
  kalmur::ControlFile control = kalmur::open_control_file(here, unrelated_input, target);
  kalmur::empty_control_file(control, unrelated_input);
  kalmur::write_index(control, count, records.data());
  kalmur::MergeStorage storage = kalmur::create_merge_storage();
  kalmur::set_merge_budget(budget);
  kalmur::sort_index_bounded(control, count, storage);
  kalmur::release_merge_storage(storage);

  std::stable_sort(records.begin(), records.end(),
                   [](const kalmur::IndexRecord& a, const kalmur::IndexRecord& b) {
                     return kalmur::compare_sort_keys(a, b) < 0;
                   });
  std::vector<kalmur::IndexRecord> sorted(count);
  kalmur::read_index(control, count, sorted.data());
  for (std::uint32_t i = 0; i < count; ++i) {
    if (std::memcmp(&sorted[i], &records[i], sizeof(kalmur::IndexRecord)) != 0) std::abort();
  }
  return 0;
}
