#include <gtest/gtest.h>

#include <cstring>

#include "index/control_file.h"
#include "support/control_fixture.h"
#include "support/temp_dir.h"

namespace kalmur {
namespace {

using testing::read_file;
using testing::write_file;

// The record starts zeroed, so the bytes behind the key's terminator are known. strcpy checks no
// length: a key may have at most 55 characters, or its terminator would run past the key field.
IndexRecord make_record(const char* key, std::int32_t start, std::int32_t end) {
  IndexRecord record{};
  std::strcpy(reinterpret_cast<char*>(record.key), key);
  record.start_offset = start;
  record.end_offset = end;
  return record;
}

TEST(IndexRecordCoding, OffsetsAreLittleEndianAtBytes56To63) {
  const IndexRecord record = make_record("ABEL", 65536, 0x01020304);
  unsigned char bytes[INDEX_RECORD_SIZE];
  encode_index_record(record, bytes);
  EXPECT_EQ(std::memcmp(bytes, "ABEL\0", 5), 0);
  // 65536 is 0x00010000, stored as 00 00 01 00; the four different bytes of 0x01020304 reveal any
  // swap.
  const unsigned char offsets[8] = {0x00, 0x00, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(bytes + 56, offsets, 8), 0);
  const IndexRecord back = decode_index_record(bytes);
  EXPECT_EQ(back.start_offset, 65536);
  EXPECT_EQ(back.end_offset, 0x01020304);
  EXPECT_EQ(std::memcmp(back.key, record.key, KEY_FIELD_SIZE), 0);
}

TEST(IndexRecordCoding, KeyOf55BytesEndsAtByte55) {
  IndexRecord record{};
  // The longest key fills bytes 0 to 54, which leaves byte 55 for the terminator directly before
  // the start offset.
  std::memset(record.key, 'K', KEY_TEXT_MAX);
  record.key[KEY_TEXT_MAX] = 0;
  record.start_offset = 7;
  unsigned char bytes[INDEX_RECORD_SIZE];
  encode_index_record(record, bytes);
  EXPECT_EQ(bytes[54], 'K');
  EXPECT_EQ(bytes[55], 0);
  EXPECT_EQ(bytes[56], 7);
}

class ControlFileTest : public testing::TempDirTest {
 protected:
  // A run with neither an input nor an earlier output that the control file could be.
  ControlFile open_fresh() { return testing::open_fresh_control_file(); }

  // Opens the control file here, whose earlier bytes are earlier_bytes of 'x', for a run whose
  // input is unrelated to it.
  ControlFile open_over_earlier(std::size_t earlier_bytes) {
    write_file(CONTROL_FILE_NAME, std::string(earlier_bytes, 'x'));
    const File here = hold_current_directory_or_stop();
    return open_control_file(here, testing::unrelated_input(), testing::output_target_here());
  }

  // Begins the rewrite and writes count records, the i-th keyed "K" and starting at offset i.
  void rewrite_with(ControlFile& control, std::uint32_t count) {
    begin_rewriting_control_file_or_stop(control, testing::unrelated_input());
    for (std::uint32_t i = 0; i < count; ++i) {
      write_index_record(control, i, make_record("K", static_cast<std::int32_t>(i), 0));
    }
  }

  // The control file holds count records and nothing of the earlier bytes.
  void expect_records_alone(std::uint32_t count) {
    const std::string file = read_file(CONTROL_FILE_NAME);
    ASSERT_EQ(file.size(), count * INDEX_RECORD_SIZE);
    EXPECT_EQ(file.find('x'), std::string::npos);
  }
};

// Opening changes nothing: a run may still stop after it, before its first change. The rewrite
// then writes over the earlier records, and the finish leaves the run's own records alone, also
// where the earlier ones reached further or the run has none.
TEST_F(ControlFileTest, AnEarlierFileHoldsTheRunsRecordsAloneOnceTheRunSaysSo) {
  struct Row {
    const char* name;
    std::size_t earlier_bytes;
    std::uint32_t records;
  };
  const Row rows[] = {
      {"no record over ten earlier ones", 640, 0},
      {"three records over ten earlier ones", 640, 3},
      {"three records over an earlier part of one", 20, 3},
      {"ten records over three earlier ones", 192, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      ControlFile control = open_over_earlier(row.earlier_bytes);
      EXPECT_EQ(read_file(CONTROL_FILE_NAME), std::string(row.earlier_bytes, 'x'));
      rewrite_with(control, row.records);
      finish_control_file_or_stop(control, row.records);
    }
    expect_records_alone(row.records);
  }
}

// A stop while the control file is rewritten cuts away the earlier records behind those written,
// so that it holds what an emptied file would: the records written, or nothing.
TEST_F(ControlFileTest, AStopDuringTheRewriteLeavesTheRecordsWrittenAlone) {
  struct Row {
    const char* name;
    std::size_t earlier_bytes;
    std::uint32_t records;  // written before the stop
  };
  const Row rows[] = {
      {"stop before the first record", 640, 0},
      {"stop after a record handed to the system", 640, 1},
      {"stop after more records than the earlier run had", 128, PENDING_RECORDS + 1},
      {"stop before the first record, no earlier file", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      ControlFile control = open_over_earlier(row.earlier_bytes);
      rewrite_with(control, row.records);
      flush_index_records_or_stop(control);
      // The cut that the stop path makes, as a stop signal's handler would make it.
      cut_rewritten_control_file();
      // A second stop finds nothing more to cut.
      cut_rewritten_control_file();
    }
    expect_records_alone(row.records);
  }
}

TEST_F(ControlFileTest, RecordsStandAtTheirNumberTimes64) {
  {
    ControlFile control = open_fresh();
    // Written out of order: each write positions itself.
    write_index_record(control, 2, make_record("C", 70000, 70100));
    write_index_record(control, 0, make_record("A", 0, 65536));
    write_index_record(control, 1, make_record("B", 65536, 70000));
    IndexRecord records[3];
    read_index(control, 3, records);
    EXPECT_STREQ(reinterpret_cast<char*>(records[1].key), "B");
    EXPECT_EQ(records[1].start_offset, 65536);
    EXPECT_EQ(records[2].end_offset, 70100);
    write_index(control, 3, records);
    IndexRecord last;
    read_index_records_or_stop(control, 2, 1, &last);
    EXPECT_EQ(last.start_offset, 70000);
  }
  const std::string file = read_file(CONTROL_FILE_NAME);
  ASSERT_EQ(file.size(), 3 * INDEX_RECORD_SIZE);
  EXPECT_EQ(file.substr(64 + 56, 4), std::string("\x00\x00\x01\x00", 4));
  EXPECT_EQ(file.substr(128, 2), std::string("C\0", 2));
}

TEST_F(ControlFileTest, RecordsWaitingInMemoryReachTheFileOnAFlush) {
  ControlFile control = open_fresh();
  for (std::uint32_t i = 0; i < PENDING_RECORDS + 3; ++i) {
    write_index_record(control, i, make_record("K", static_cast<std::int32_t>(i), 0));
  }
  EXPECT_EQ(read_file(CONTROL_FILE_NAME).size(), PENDING_RECORDS * INDEX_RECORD_SIZE);
  flush_index_records_or_stop(control);
  const std::string file = read_file(CONTROL_FILE_NAME);
  ASSERT_EQ(file.size(), (PENDING_RECORDS + 3) * INDEX_RECORD_SIZE);
  EXPECT_EQ(static_cast<unsigned char>(file[(PENDING_RECORDS + 2) * INDEX_RECORD_SIZE + 56]),
            PENDING_RECORDS + 2);
}

TEST_F(ControlFileTest, TheLastPossibleRecordEndsTheLargestFile) {
  {
    ControlFile control = open_fresh();
    write_index_record(control, 959, make_record("Z", 1, 2));
    flush_index_records_or_stop(control);
  }
  EXPECT_EQ(read_file(CONTROL_FILE_NAME).size(), 960 * INDEX_RECORD_SIZE);
}

}  // namespace
}  // namespace kalmur
