#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sort/index_sort.h"
#include "sort/record_order.h"
#include "sort/sorter.h"
#include "support/control_fixture.h"
#include "support/temp_dir.h"

namespace kalmur {
namespace {

using testing::read_file;
using testing::write_file;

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

// Records whose keys end before, at and after the 8th and the 16th byte, share long prefixes, hold
// bytes from 0x80 on, fill the whole field, and carry bytes behind the terminator that differ from
// record to record; their start offsets rise.
std::vector<IndexRecord> records_with_varied_keys(std::size_t count) {
  const std::string keys[] = {"",
                              "A",
                              "ABCDEFG",
                              "ABCDEFGH",
                              "ABCDEFGHI",
                              "ABCDEFGHIJKLMNO",
                              "ABCDEFGHIJKLMNOP",
                              "ABCDEFGHIJKLMNOPQ",
                              "ABCDEFGHIJKLMNOPQR",
                              "ABCDEFGHIJKLMNOP\x81",
                              "ABCDEFGH\x81",
                              "Z",
                              "\x81",
                              std::string(55, '\xFF'),
                              std::string(54, '\xFF') + "\xFE",
                              std::string(40, 'Q') + "\x01",
                              std::string(40, 'Q')};
  std::mt19937 random(7);
  std::vector<IndexRecord> records(count);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i] = with_key(keys[random() % std::size(keys)], static_cast<std::int32_t>(i * 2));
    const std::size_t length = std::strlen(reinterpret_cast<const char*>(records[i].key));
    for (std::size_t b = length + 1; b < KEY_FIELD_SIZE; ++b) {
      records[i].key[b] = static_cast<unsigned char>(random());
    }
    if (i % 11 == 0) {  // a key that fills the field, without a terminator
      std::memset(records[i].key, 'Q', KEY_FIELD_SIZE);
      records[i].key[KEY_FIELD_SIZE - 1] = static_cast<unsigned char>('Q' + random() % 2);
    }
  }
  return records;
}

// True when a's key sorts before b's, byte by byte up to the terminator, as the key's contract
// states the order.
bool bytewise(const IndexRecord& a, const IndexRecord& b) {
  for (std::size_t i = 0; i < KEY_FIELD_SIZE; ++i) {
    if (a.key[i] != b.key[i]) return a.key[i] < b.key[i];
    if (a.key[i] == 0) return false;
  }
  return false;
}

TEST(SortRecords, SameOrderAsTheKeysComparedByteByByte) {
  std::vector<IndexRecord> records = records_with_varied_keys(3000);
  std::vector<IndexRecord> expected = records;
  std::stable_sort(expected.begin(), expected.end(), bytewise);
  sort_records(records.data(), static_cast<std::uint32_t>(records.size()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(std::memcmp(&records[i], &expected[i], sizeof(IndexRecord)), 0);
  }
}

// The merges compare the heads of the keys first: equal keys have equal heads whatever stands
// behind their terminators, and heads that differ order their keys.
// Equal keys have equal heads; keys that differ in their first eight bytes have heads that
// differ and order them (keys that differ only behind them may share a head).
TEST(KeyHead, EqualForEqualKeysAndOrderedAsTheKeysWhereTheirFirstEightBytesDiffer) {
  const std::vector<IndexRecord> records = records_with_varied_keys(400);
  const auto first_eight = [](const IndexRecord& record) {
    const char* key = reinterpret_cast<const char*>(record.key);
    return std::string(key, strnlen(key, 8));
  };
  for (const IndexRecord& a : records) {
    for (const IndexRecord& b : records) {
      const bool before = bytewise(a, b);
      const bool after = bytewise(b, a);
      if (!before && !after) {
        ASSERT_EQ(key_head(a), key_head(b)) << a.key << " and " << b.key;
      } else if (first_eight(a) != first_eight(b)) {
        ASSERT_NE(key_head(a), key_head(b)) << a.key << " and " << b.key;
        ASSERT_EQ(key_head(a) < key_head(b), before) << a.key << " and " << b.key;
      } else if (key_head(a) != key_head(b)) {
        ASSERT_EQ(key_head(a) < key_head(b), before) << a.key << " and " << b.key;
      }
    }
  }
}

class SortIndexTest : public testing::TempDirTest {
 protected:
  ControlFile open_fresh() { return testing::open_fresh_control_file(); }

  // Sorts records with keys, the i-th starting at offset i * 10 and one byte long, into a fresh
  // control file, and gives back what the sort printed.
  std::string sort_keys(ControlFile& control, const std::vector<std::string>& keys) {
    std::vector<IndexRecord> records;
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
      records.push_back(with_key(keys[i], static_cast<std::int32_t>(i * 10)));
    }
    ::testing::internal::CaptureStdout();
    sort_index(control, records.data(), static_cast<std::uint32_t>(keys.size()));
    return ::testing::internal::GetCapturedStdout();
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
  EXPECT_EQ(sort_keys(control, keys), "Sortieren\n");

  std::vector<std::string> order;
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    IndexRecord record;
    read_index_records_or_stop(control, i, 1, &record);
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
  sort_keys(control, keys);
  std::vector<std::int32_t> starts;
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    IndexRecord record;
    read_index_records_or_stop(control, i, 1, &record);
    starts.push_back(record.start_offset);
  }
  EXPECT_EQ(starts, (std::vector<std::int32_t>{40, 80, 10, 0, 30, 60, 70, 20, 50}));
}

TEST_F(SortIndexTest, EmptyIndexPrintsTheMessageAndStaysEmpty) {
  ControlFile control = open_fresh();
  ::testing::internal::CaptureStdout();
  sort_index(control, nullptr, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Sortieren\n");
  EXPECT_EQ(read_file(CONTROL_FILE_NAME), "");
}

// Within the limits the sort holds MAX_UNITS records: one more stops the run with "Steuerdatei
// fehlerhaft" (status 2) instead of being written beyond its memory.
TEST_F(SortIndexTest, MoreRecordsThanTheLimitStopTheRun) {
  write_file("input", "x");
  const auto take = [&](std::uint32_t count) {
    File input{platform::open_read_write("input"), "input"};
    ControlFile control = open_fresh();
    Sorter sort;
    reserve_sort_or_stop(sort, false, 1);
    begin_sort(sort, input, control, 1);
    const RecordSink sink = sort_sink(sort);
    for (std::uint32_t i = 0; i < count; ++i) sink.take(sink.context, with_key("K"));
    std::exit(0);
  };
  EXPECT_EXIT(take(MAX_UNITS), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(take(MAX_UNITS + 1), ::testing::ExitedWithCode(EXIT_STOPPED), "");
}

}  // namespace
}  // namespace kalmur
