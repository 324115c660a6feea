#include "output/index_sort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/control_fixture.h"
#include "support/temp_dir.h"

namespace kalmur {
namespace {

using testing::read_file;

IndexRecord with_key(const std::string& key, std::int32_t start = 0) {
  IndexRecord record;
  std::memset(&record, 0x5A, sizeof record);  // bytes behind the terminator are never looked at
  std::memcpy(record.key, key.data(), key.size());
  record.key[key.size()] = 0;
  record.start_offset = start;
  record.end_offset = start + 1;
  return record;
}

TEST(CompareSortKeys, TableOfOrders) {
  struct Case {
    const char* name;
    std::string smaller;
    std::string larger;
  };
  const Case cases[] = {
      {"proper prefix first", " LEEDS", " LEEDSWOOD"},
      {"empty key first", "", "\x01"},
      {"space before digits and capitals", "AB ", "ABC"},
      {"digits compare as characters", "10", "9"},
      {"bytes from 0x80 after ASCII", "ZZZZ", "\x8E"},
      {"0x81 after Z (unsigned bytes)", "Z", "\x81"},
      {"0xFF column last", "\xFE\xFF", "\xFF\xFF"},
      {"control bytes before the space", "A\x1F", "A "},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_LT(compare_sort_keys(with_key(row.smaller), with_key(row.larger)), 0);
    EXPECT_GT(compare_sort_keys(with_key(row.larger), with_key(row.smaller)), 0);
  }
  EXPECT_EQ(compare_sort_keys(with_key("SAME", 1), with_key("SAME", 500)), 0);
}

TEST(CompareSortKeys, FullKeyFieldWithoutTerminatorStaysInside) {
  IndexRecord a = with_key("");
  IndexRecord b = with_key("");
  std::memset(a.key, 'A', KEY_FIELD_SIZE);
  std::memset(b.key, 'A', KEY_FIELD_SIZE);
  EXPECT_EQ(compare_sort_keys(a, b), 0);
}

class SortIndexTest : public testing::TempDirTest {
 protected:
  ControlFile open_fresh() {
    return testing::open_fresh_control_file();
  }
};

TEST_F(SortIndexTest, RecordsMoveWholeAndTheFileKeepsItsLength) {
  const std::vector<std::string> keys = {"MEIER",
                                         "ABEL",
                                         "\x99"
                                         "ZDEMIR",
                                         "",
                                         "ABEL",
                                         "XU"};
  ControlFile control = open_fresh();
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    write_index_record(control, i, with_key(keys[i], static_cast<std::int32_t>(i * 10)));
  }
  ::testing::internal::CaptureStdout();
  sort_index(control, static_cast<std::uint32_t>(keys.size()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Sortieren\n");

  std::vector<std::string> order;
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    IndexRecord record;
    read_index_records(control, i, 1, &record);
    const std::string key = reinterpret_cast<const char*>(record.key);
    order.push_back(key);
    // Each record's offsets stay with its key.
    const std::int32_t original = record.start_offset / 10;
    EXPECT_EQ(keys[static_cast<std::size_t>(original)], key);
    EXPECT_EQ(record.end_offset, record.start_offset + 1);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"", "ABEL", "ABEL", "MEIER", "XU",
                                             "\x99"
                                             "ZDEMIR"}));
  EXPECT_EQ(read_file(CONTROL_FILE_NAME).size(), keys.size() * INDEX_RECORD_SIZE);
}

TEST_F(SortIndexTest, EqualKeysKeepTheirInputOrder) {
  // Units without the field marker, keys equal in their 55 bytes, true duplicates: all keep the
  // order in which they stand in the input.
  const std::vector<std::string> keys = {"SAME", "B",    std::string(55, '\xFF'),
                                         "SAME", "A",    std::string(55, '\xFF'),
                                         "SAME", "SAME", "A"};
  ControlFile control = open_fresh();
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    write_index_record(control, i, with_key(keys[i], static_cast<std::int32_t>(i * 10)));
  }
  ::testing::internal::CaptureStdout();
  sort_index(control, static_cast<std::uint32_t>(keys.size()));
  ::testing::internal::GetCapturedStdout();
  std::vector<std::int32_t> starts;
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    IndexRecord record;
    read_index_records(control, i, 1, &record);
    starts.push_back(record.start_offset);
  }
  EXPECT_EQ(starts, (std::vector<std::int32_t>{40, 80, 10, 0, 30, 60, 70, 20, 50}));
}

TEST_F(SortIndexTest, EmptyIndexPrintsTheMessageAndStaysEmpty) {
  ControlFile control = open_fresh();
  ::testing::internal::CaptureStdout();
  sort_index(control, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Sortieren\n");
  EXPECT_EQ(read_file(CONTROL_FILE_NAME), "");
}

}  // namespace
}  // namespace kalmur
