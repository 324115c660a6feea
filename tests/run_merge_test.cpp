/*
 * Checks that sorting the control file's index under a memory budget gives exactly what a stable
 * in-memory sort gives. Records with many equal keys are written to a fresh control file, sorted
 * there in place, and the file is compared byte for byte with a std::stable_sort of the same
 * records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "output/index_sort.h"
#include "output/run_merge.h"
#include "support/control_fixture.h"
#include "support/temp_dir.h"

namespace kalmur {
namespace {

using testing::read_file;

// count records in input order (units of 3 bytes each), keys drawn from few distinct ones, so that
// many keys are equal.
std::vector<IndexRecord> records_in_input_order(std::uint32_t count, unsigned seed) {
  std::mt19937 random(seed);
  const std::string keys[] = {"", "A", "AB", "B", "\x81", "ZZ", std::string(55, '\xFF')};
  std::vector<IndexRecord> records(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    IndexRecord& record = records[i];
    // The filler gives the bytes behind the key's terminator a known value, so that the comparison
    // of whole records covers them too.
    std::memset(&record, 0x5A, sizeof record);
    const std::string& key = keys[random() % std::size(keys)];
    std::memcpy(record.key, key.data(), key.size());
    record.key[key.size()] = 0;
    // Offsets grow with the input position, so two records with equal keys still differ and a swap
    // between them shows.
    record.start_offset = static_cast<std::int32_t>(i * 3);
    record.end_offset = static_cast<std::int32_t>(i * 3 + 3);
  }
  return records;
}

class SortIndexBoundedTest : public testing::TempDirTest {
 protected:
  void TearDown() override {
    // The budget is set through a free function and outlives the test object, so it is put back
    // here, also after a failed test.
    set_merge_budget(0);
    testing::TempDirTest::TearDown();
  }
};

TEST_F(SortIndexBoundedTest, SortsAsAStableSortWhateverTheBudget) {
  struct Case {
    const char* name;
    std::uint32_t count;
    std::uint32_t budget;
  };
  // The budget counts records: 25 at 10 makes runs of 10, 10 and 5. At 37, 5000 records make 136
  // runs, more than the budget has records.
  const Case cases[] = {
      {"fits the budget: sorted in memory", 50, 50},
      {"one record over the budget: two runs", 51, 50},
      {"runs of one record", 40, 1},
      {"three runs, the last one short", 25, 10},
      {"many runs that share little memory", 5000, 37},
      {"an empty index", 0, 2},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::vector<IndexRecord> records = records_in_input_order(row.count, row.count);
    ControlFile control = testing::open_fresh_control_file();
    write_index(control, row.count, records.data());
    MergeStorage storage = create_merge_storage();
    set_merge_budget(row.budget);
    ::testing::internal::CaptureStdout();
    sort_index_bounded(control, row.count, storage);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Sortieren\n");
    release_merge_storage(storage);

    std::vector<IndexRecord> expected = records;
    std::stable_sort(
        expected.begin(), expected.end(),
        [](const IndexRecord& a, const IndexRecord& b) { return compare_sort_keys(a, b) < 0; });
    // Record i is encoded at byte i * 64, which relies on INDEX_RECORD_SIZE being 64. An empty
    // index expects an empty file.
    std::string expected_bytes(row.count * INDEX_RECORD_SIZE, '\0');
    for (std::uint32_t i = 0; i < row.count; ++i) {
      encode_index_record(expected[i],
                          reinterpret_cast<unsigned char*>(expected_bytes.data()) + i * 64);
    }
    // Whole records, the bytes behind each key's terminator included.
    EXPECT_TRUE(read_file(CONTROL_FILE_NAME) == expected_bytes);
  }
}

}  // namespace
}  // namespace kalmur
