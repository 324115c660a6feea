#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/workers.h"
#include "sort/external_sort.h"
#include "sort/index_sort.h"
#include "support/control_fixture.h"
#include "support/temp_dir.h"

namespace kalmur {
namespace {

using testing::read_file;
using testing::write_file;

// The keys of units_in_input_order: drawn from few distinct ones, so that many are equal; from
// numbers, so that few are; or from keys that share their first eight bytes and differ behind
// them (of 8 to 55 bytes), so that the merges must look past what their heaps keep of a key.
enum class Keys { FEW, NUMBERS, SHARED_HEADS };

// An input of count units in input order and their records: unit lengths drawn from lengths, keys
// as keys says.
struct Units {
  std::string data;
  std::vector<IndexRecord> records;
};

Units units_in_input_order(std::uint32_t count, const std::vector<std::size_t>& lengths,
                           unsigned seed, Keys keys = Keys::FEW) {
  std::mt19937 random(seed);
  const std::string few[] = {"", "A", "AB", "B", "\x81", "ZZ", std::string(55, '\xFF')};
  const auto draw_key = [&]() -> std::string {
    switch (keys) {
      case Keys::FEW: return few[random() % std::size(few)];
      case Keys::NUMBERS: return std::to_string(random() % 100000);
      case Keys::SHARED_HEADS: {
        const auto tail = static_cast<unsigned>(random() % 1000);
        if (tail < 10) return "ABCDEFGH";
        if (tail < 100)
          return "ABCDEFGH" + std::string(46, '~') + static_cast<char>('a' + tail % 4);
        return "ABCDEFGH" + std::to_string(tail);
      }
    }
    return {};
  };
  Units units;
  for (std::uint32_t i = 0; i < count; ++i) {
    IndexRecord record;
    std::memset(&record, 0x5A, sizeof record);
    const std::string key = draw_key();
    std::memcpy(record.key, key.data(), key.size());
    record.key[key.size()] = 0;
    const std::size_t length = lengths[random() % lengths.size()];
    record.start_offset = static_cast<std::int32_t>(units.data.size());
    // Each unit's bytes tell which unit it is, so that a unit written from the wrong place shows.
    std::string text = std::to_string(i) + ":";
    while (text.size() < length) text += static_cast<char>('a' + (i + text.size()) % 26);
    units.data += text.substr(0, length);
    record.end_offset = static_cast<std::int32_t>(units.data.size());
    units.records.push_back(record);
  }
  return units;
}

class ExternalSortTest : public testing::TempDirTest {
 protected:
  // Writes units as the input, hands their records to the sort as the scan does, under the budgets
  // that set_merge_budget takes, and writes the control file and OUT.SRT, which it puts in place;
  // look, where given, sees the merge storage before it is released. With whole_data, the data
  // goes into the memory that the sort lends for it, where it can hold the data, as the scan reads
  // it there. Returns what the run printed.
  std::string sort_and_write_or_stop(const Units& units, std::uint32_t records, std::size_t bytes,
                                     std::size_t kept_average,
                                     const std::function<void(const MergeStorage&)>& look = nullptr,
                                     bool whole_data = false) {
    write_file("input", units.data);
    const OutputTarget target = testing::output_target_here();
    File input{platform::open_read_write("input"), "input"};
    ControlFile control = testing::open_fresh_control_file();
    MergeStorage storage = create_merge_storage_or_stop();
    set_merge_budget(records, bytes, kept_average);
    UnfinishedOutput output = create_unfinished_output_or_stop(target, testing::unrelated_input());
    const auto data_length = static_cast<std::int64_t>(units.data.size());
    ExternalSort sort;
    reserve_external_sort_or_stop(sort, data_length);
    begin_external_sort(sort, input, control, storage, data_length);
    if (unsigned char* memory = whole_data ? take_memory_for_whole_data(sort) : nullptr)
      std::memcpy(memory, units.data.data(), units.data.size());
    ScanResult scan;
    scan.units_end = data_length;
    for (const IndexRecord& record : units.records) {
      take_record_or_stop(&sort, record);
      add_range(scan.covered, record.start_offset, record.end_offset);
      ++scan.unit_count;
    }
    ::testing::internal::CaptureStdout();
    write_external_sort_or_stop(sort, output, scan);
    finish_control_file_or_stop(control, scan.unit_count);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (look) look(storage);
    release_merge_storage(storage);
    put_output_in_place_or_stop(output, target, testing::unrelated_input());
    return printed;
  }

  void TearDown() override {
    set_merge_budget(0);
    platform::start_background_thread(false);
    testing::TempDirTest::TearDown();
  }
};

TEST_F(ExternalSortTest, SortsAndWritesAsAStableSortWhateverTheBudgets) {
  struct Case {
    const char* name;
    std::uint32_t count;
    std::vector<std::size_t> lengths;
    std::uint32_t records;     // the record budget
    std::size_t bytes;         // the byte budget (0: the product's)
    std::size_t kept_average;  // runs of shorter units on average are kept (0: the product's)
    Keys keys = Keys::FEW;
  };
  const Case cases[] = {
      {"fits both budgets: sorted and written in memory", 50, {3}, 50, 0, 0},
      {"one record over the budget: two runs", 51, {3}, 50, 0, 0},
      {"runs of one record", 40, {3, 5}, 1, 0, 0},
      {"three runs, the last one short", 25, {3}, 10, 0, 0},
      {"many runs that share little memory", 5000, {3, 7, 12}, 37, 0, 0},
      {"runs cut by the byte budget", 300, {5, 9, 40}, 1000, 200, 0},
      {"many runs cut by the byte budget", 5000, {3, 7, 12}, 100000, 500, 0},
      {"long units on average beyond the byte budget, one run", 30, {600, 900}, 40, 1000, 0},
      {"long units on average beyond the byte budget, merged", 90, {600, 900}, 40, 1000, 0},
      {"short and long units mixed, beyond the byte budget",
       60,
       {4, 4, 4, 4, 4, 4, 4, 4, 4, 2000},
       40,
       100,
       0},
      {"units longer than a run's share of the buffers", 200, {30, 300}, 1000, 400, 0},
      {"units longer than the byte budget: copied from the input", 60, {3, 90, 700}, 8, 64, 0},
      {"one unit longer than the byte budget, alone", 1, {500}, 4, 64, 0},
      {"long units on average: read from the input, in memory", 30, {600, 900}, 40, 0, 0},
      {"long units on average: read from the input, merged", 30, {600, 900}, 7, 0, 0},
      {"a unit longer than the staging buffer", 5, {10, 1200000}, 2, 3000000, 3000000},
      {"a run long enough to be sorted in parts, in memory", 40000, {3, 4}, 0, 0, 0},
      {"runs long enough to be sorted in parts, merged", 90000, {3, 4}, 40000, 0, 0},
      {"a run sorted in parts, keys that mostly differ", 40000, {3, 4}, 0, 0, 0, Keys::NUMBERS},
      {"runs sorted in parts, keys that mostly differ, merged",
       90000,
       {3, 4},
       40000,
       0,
       0,
       Keys::NUMBERS},
      {"many runs, keys that share their first eight bytes",
       3000,
       {3, 7},
       37,
       0,
       0,
       Keys::SHARED_HEADS},
      {"a run sorted in parts, keys that share their first eight bytes",
       40000,
       {3, 4},
       0,
       0,
       0,
       Keys::SHARED_HEADS},
      {"runs sorted in parts, keys that share their first eight bytes, merged",
       90000,
       {3, 4},
       40000,
       0,
       0,
       Keys::SHARED_HEADS},
      {"an empty index", 0, {3}, 2, 0, 0},
  };
  // Each row three times: every segment stored on the run's own thread; where the data needs more
  // than the units' memory, each one stored on a thread of its own while the next one is gathered;
  // and where the units' memory holds the data, the data read into it by the scan, every unit
  // taken from there.
  enum class Way { OWN_THREAD, BESIDE, WHOLE_DATA };
  for (const Way way : {Way::OWN_THREAD, Way::BESIDE, Way::WHOLE_DATA}) {
    platform::start_background_thread(way == Way::BESIDE);
    for (const Case& row : cases) {
      SCOPED_TRACE(std::string(row.name) + (way == Way::BESIDE       ? ", stored beside"
                                            : way == Way::WHOLE_DATA ? ", data in memory"
                                                                     : ""));
      const Units units = units_in_input_order(row.count, row.lengths, row.count, row.keys);
      EXPECT_EQ(sort_and_write_or_stop(units, row.records, row.bytes, row.kept_average, nullptr,
                                       way == Way::WHOLE_DATA),
                "Sortieren\nSortierte Datei schreiben\n");

      std::vector<IndexRecord> expected = units.records;
      std::stable_sort(
          expected.begin(), expected.end(),
          [](const IndexRecord& a, const IndexRecord& b) { return compare_sort_keys(a, b) < 0; });
      std::string expected_bytes(row.count * INDEX_RECORD_SIZE, '\0');
      std::string expected_output;
      for (std::uint32_t i = 0; i < row.count; ++i) {
        encode_index_record(expected[i],
                            reinterpret_cast<unsigned char*>(expected_bytes.data()) + i * 64);
        expected_output += units.data.substr(
            static_cast<std::size_t>(expected[i].start_offset),
            static_cast<std::size_t>(expected[i].end_offset - expected[i].start_offset));
      }
      // Whole records, the bytes behind each key's terminator included.
      EXPECT_TRUE(read_file(CONTROL_FILE_NAME) == expected_bytes);
      EXPECT_TRUE(read_file("OUT.SRT") == expected_output);
    }
  }
}

// The merge gives back the storage's bytes once it has read them, so that they need not go to the
// disk: after the merge of ten kept runs, the storage keeps few of its blocks. Skipped where the
// file system here cannot give back a file's bytes.
TEST_F(ExternalSortTest, TheMergeGivesBackTheStorageThatItHasRead) {
  write_file("probe", std::string(1 << 16, 'p'));
  const int probe = ::open("probe", O_RDWR | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const bool gives_back =
      ::fallocate(probe, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 1 << 16) == 0;
  ::close(probe);
  if (!gives_back) GTEST_SKIP() << "no hole punching on this file system";
  const Units units = units_in_input_order(20000, {30, 40}, 3);
  sort_and_write_or_stop(units, 2000, 256 << 10, 0, [](const MergeStorage& storage) {
    struct stat status {};
    ASSERT_EQ(::fstat(storage.file.fd, &status), 0);
    // 20000 records of 64 bytes and their units: about 2 MB stored.
    EXPECT_GT(status.st_size, 1 << 20);
    EXPECT_LT(status.st_blocks * 512, status.st_size / 4) << status.st_blocks << " blocks kept";
  });
  EXPECT_EQ(read_file("OUT.SRT").size(), units.data.size());
}

// Data of long units on average beyond the units' memory: the first segment goes on to the whole
// record budget (its units are not kept, so it needs none of their memory), and data of no more
// units stays one segment, written from memory, with nothing stored.
TEST_F(ExternalSortTest, LongUnitsBeyondTheByteBudgetTakeTheWholeRecordBudget) {
  const Units units = units_in_input_order(40, {600, 900}, 5);
  sort_and_write_or_stop(units, 40, 1000, 0, [](const MergeStorage& storage) {
    struct stat status {};
    ASSERT_EQ(::fstat(storage.file.fd, &status), 0);
    EXPECT_EQ(status.st_size, 0);
  });
  EXPECT_EQ(read_file("OUT.SRT").size(), units.data.size());
}

// Where a segment is stored on a thread of its own, a read of the input or a write of the storage
// that fails there stops the run all the same once the run's own thread looks (status 2), with the
// message that the same failure gives on that thread: the input changed, or the write failed.
TEST_F(ExternalSortTest, AFailureOfTheStoreBesideTheScanStopsTheRun) {
  const Units units = units_in_input_order(300, {5, 9, 40}, 7);
  const auto data_length = static_cast<std::int64_t>(units.data.size());
  enum class Fault { NONE, INPUT_CUT, STORAGE_READ_ONLY };
  const auto take_all = [&](Fault fault) {
    write_file("input", units.data);
    write_file("storage", "");
    File input{platform::open_read_write("input"), "input"};
    const int storage_fd =
        fault == Fault::STORAGE_READ_ONLY ? ::open("storage", O_RDONLY) : ::open("storage", O_RDWR);
    MergeStorage storage{File{storage_fd, MERGE_STORAGE_NAME}};
    if (fault == Fault::INPUT_CUT && ::truncate("input", 0) != 0) std::exit(99);
    ControlFile control = testing::open_fresh_control_file();
    platform::start_background_thread(true);
    set_merge_budget(1000, 200, 0);
    ExternalSort sort;
    reserve_external_sort_or_stop(sort, data_length);
    begin_external_sort(sort, input, control, storage, data_length);
    for (const IndexRecord& record : units.records) take_record_or_stop(&sort, record);
    std::exit(0);
  };
  EXPECT_EXIT(take_all(Fault::NONE), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(take_all(Fault::INPUT_CUT), ::testing::ExitedWithCode(EXIT_STOPPED),
              "kalmur: input: ");
  EXPECT_EXIT(take_all(Fault::STORAGE_READ_ONLY), ::testing::ExitedWithCode(EXIT_STOPPED),
              "kalmur: Zwischendatei: Bad file descriptor");
}

// The sort trusts no record it is handed: one that does not follow the one before it, or that
// ends beyond the data, stops the run with "Steuerdatei fehlerhaft" (status 2).
TEST_F(ExternalSortTest, RecordsOutOfOrderOrBeyondTheDataStopTheRun) {
  const Units units = units_in_input_order(3, {4}, 1);
  write_file("input", units.data);
  const auto data_length = static_cast<std::int64_t>(units.data.size());
  const auto take_all = [&](const std::vector<IndexRecord>& records) {
    File input{platform::open_read_write("input"), "input"};
    ControlFile control = testing::open_fresh_control_file();
    MergeStorage storage = create_merge_storage_or_stop();
    ExternalSort sort;
    reserve_external_sort_or_stop(sort, data_length);
    begin_external_sort(sort, input, control, storage, data_length);
    for (const IndexRecord& record : records) take_record_or_stop(&sort, record);
    std::exit(0);
  };
  EXPECT_EXIT(take_all(units.records), ::testing::ExitedWithCode(0), "");
  const std::vector<IndexRecord> swapped{units.records[1], units.records[0], units.records[2]};
  EXPECT_EXIT(take_all(swapped), ::testing::ExitedWithCode(EXIT_STOPPED), "");
  std::vector<IndexRecord> beyond = units.records;
  beyond[2].end_offset += 1;
  EXPECT_EXIT(take_all(beyond), ::testing::ExitedWithCode(EXIT_STOPPED), "");
}

}  // namespace
}  // namespace kalmur
