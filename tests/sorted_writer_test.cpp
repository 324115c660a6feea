#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "output/sorted_writer.h"
#include "platform/copy.h"
#include "support/control_fixture.h"
#include "support/temp_dir.h"

namespace kalmur {
namespace {

using testing::read_file;
using testing::write_file;

struct Range {
  std::int32_t start;
  std::int32_t end;
};

IndexRecord record_of(const Range& range) {
  IndexRecord record{};
  std::strcpy(reinterpret_cast<char*>(record.key), "K");
  record.start_offset = range.start;
  record.end_offset = range.end;
  return record;
}

class SortedWriterTest : public testing::TempDirTest {
 protected:
  // Runs the writer over the input (units end at units_end, by default those of "0123456789")
  // into OUT.SRT, which it puts in place, as if a scan had recorded the units scanned (which tile
  // the data). Without memory the records go into a fresh control file, which write_sorted_file
  // reads; with memory they are handed to the writer one by one, with that memory lent to it.
  void write_with(const std::vector<Range>& ranges, const std::vector<Range>& scanned,
                  std::int64_t units_end = 10, const WriterMemory* memory = nullptr) {
    const OutputTarget target = testing::output_target_here();
    File input{platform::open_read_write("input"), "input"};
    ControlFile control = testing::open_fresh_control_file();
    ScanResult scan;
    scan.unit_count = static_cast<std::uint32_t>(ranges.size());
    scan.units_end = units_end;
    for (const Range& range : scanned) add_range(scan.covered, range.start, range.end);
    UnfinishedOutput output = create_unfinished_output_or_stop(target, testing::unrelated_input());
    if (memory == nullptr) {
      for (std::uint32_t i = 0; i < ranges.size(); ++i) {
        write_index_record(control, i, record_of(ranges[i]));
      }
      write_sorted_file(input, control, output, scan);
    } else {
      SortedOutput writer;
      begin_sorted_output_or_stop(writer, input, control, output, scan, *memory);
      for (const Range& range : ranges) write_unit_or_stop(writer, record_of(range));
      finish_sorted_output_or_stop(writer, control);
    }
    put_output_in_place_or_stop(output, target, testing::unrelated_input());
  }
};

TEST_F(SortedWriterTest, RecordsThatCoverTheDataOnceAreCopiedInTheirOrder) {
  write_file("input", "0123456789");
  write_with({{6, 10}, {0, 2}, {2, 6}}, {{0, 2}, {2, 6}, {6, 10}});
  EXPECT_EQ(read_file("OUT.SRT"), "6789012345");
}

TEST_F(SortedWriterTest, ShortBlocksGatheredAndLongOnesCopiedMixInTheirOrder) {
  // Units of 1 byte to 600 KiB over 8 MiB of data, in an order that keeps some neighbours
  // together: short blocks fill the buffer more than once, long ones are copied between them, and
  // blocks of short units that follow one another grow past the buffer's size.
  std::mt19937 random(3);
  std::string data;
  std::vector<Range> units;
  while (data.size() < 8u << 20) {
    const std::size_t pick = random() % 10;
    const std::size_t length = pick < 6   ? 1 + random() % 200
                               : pick < 8 ? 1 + random() % 60000
                               : pick < 9 ? KERNEL_COPY_MIN + random() % 2
                                          : 1 + random() % (600 << 10);
    const auto start = static_cast<std::int32_t>(data.size());
    for (std::size_t i = 0; i < length; ++i) data.push_back(static_cast<char>('a' + random() % 26));
    units.push_back({start, static_cast<std::int32_t>(data.size())});
  }
  // Runs of up to 40 neighbours, the runs shuffled.
  std::vector<std::vector<Range>> runs;
  for (std::size_t i = 0; i < units.size();) {
    const std::size_t length = std::min<std::size_t>(units.size() - i, 1 + random() % 40);
    runs.emplace_back(units.begin() + static_cast<std::ptrdiff_t>(i),
                      units.begin() + static_cast<std::ptrdiff_t>(i + length));
    i += length;
  }
  std::shuffle(runs.begin(), runs.end(), random);
  std::vector<Range> order;
  std::string expected;
  for (const auto& run : runs) {
    for (const Range& unit : run) {
      order.push_back(unit);
      expected += data.substr(static_cast<std::size_t>(unit.start),
                              static_cast<std::size_t>(unit.end - unit.start));
    }
  }
  write_file("input", data);
  const auto units_end = static_cast<std::int64_t>(data.size());
  // Memory lent to the writer: a buffer larger than its own, through which short blocks wait in a
  // plan until they are read together; plans that fill before the buffer and after it; buffers
  // shorter than a unit.
  struct Lent {
    const char* name;
    std::size_t buffer_size;
    std::size_t plan_capacity;  // 0: no plan
  };
  const Lent memories[] = {
      {"the writer's own buffer", 0, 0},
      {"3 MiB and a plan of 100000 blocks", 3 << 20, 100000},
      {"3 MiB and a plan of 7 blocks", 3 << 20, 7},
      {"a plan of 1 block", 1 << 20, 1},
      {"64 KiB and a plan", 64 << 10, 1000},
      {"100 bytes and a plan", 100, 1000},
      {"100 bytes without a plan", 100, 0},
  };
  for (const Lent& lent : memories) {
    SCOPED_TRACE(lent.name);
    std::vector<unsigned char> buffer(lent.buffer_size);
    std::vector<GatherRange> plan(lent.plan_capacity);
    const WriterMemory memory{buffer.empty() ? nullptr : buffer.data(), lent.buffer_size,
                              plan.empty() ? nullptr : plan.data(), lent.plan_capacity};
    for (const bool kernel : {true, false}) {
      SCOPED_TRACE(kernel ? "kernel copy" : "copy through the buffer");
      platform::allow_kernel_copy(kernel);
      if (buffer.empty()) {
        write_with(order, units, units_end);
      } else {
        write_with(order, units, units_end, &memory);
      }
      platform::allow_kernel_copy(true);
      ASSERT_TRUE(read_file("OUT.SRT") == expected);
    }
  }
}

// An input that ends before the units that the scan recorded there has changed since: the run
// stops, whether the writer reads each block as it comes or many at once, and keeps the earlier
// output.
TEST_F(SortedWriterTest, AnInputShorterThanItsUnitsStopsTheRun) {
  std::vector<unsigned char> buffer(64);
  GatherRange plan[4];
  const WriterMemory lent{buffer.data(), buffer.size(), plan, 4};
  const std::vector<Range> units{{0, 2}, {2, 6}, {6, 10}};
  write_file("input", "012345");
  for (const bool planned : {false, true}) {
    SCOPED_TRACE(planned ? "many at once" : "each block as it comes");
    write_file("OUT.SRT", "earlier");
    const std::vector<Range> order{{6, 10}, {0, 2}, {2, 6}};
    EXPECT_EXIT(write_with(order, units, 10, planned ? &lent : nullptr),
                ::testing::ExitedWithCode(EXIT_STOPPED),
                "kalmur: input: ein anderer Prozess hat die Datei w.hrend des Laufs ge.ndert");
    EXPECT_EQ(read_file("OUT.SRT"), "earlier");
    EXPECT_EQ(read_file("input"), "012345");
  }
}

TEST_F(SortedWriterTest, RecordsThatDoNotCoverTheDataOnceStopTheRun) {
  struct Case {
    const char* name;
    std::vector<Range> ranges;
    std::vector<Range> scanned;  // the units that the scan recorded
  };
  const Case cases[] = {
      {"a gap", {{0, 4}, {6, 10}}, {{0, 4}, {4, 10}}},
      {"an overlap", {{0, 6}, {4, 10}}, {{0, 6}, {6, 10}}},
      {"a unit twice, the lengths adding up", {{0, 5}, {0, 5}}, {{0, 5}, {5, 10}}},
      {"a unit missing", {{0, 4}}, {{0, 4}, {4, 10}}},
      {"other units that tile the data as well", {{0, 4}, {4, 10}}, {{0, 5}, {5, 10}}},
      {"an end beyond the data", {{0, 4}, {4, 12}}, {{0, 4}, {4, 10}}},
      {"a negative start", {{-2, 4}, {4, 10}}, {{0, 4}, {4, 10}}},
      {"an empty unit", {{0, 0}, {0, 10}}, {{0, 10}}},
  };
  write_file("input", "0123456789");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file("OUT.SRT", "earlier");
    EXPECT_EXIT(write_with(row.ranges, row.scanned), ::testing::ExitedWithCode(EXIT_STOPPED), "");
    EXPECT_EQ(read_file("OUT.SRT"), "earlier");
    EXPECT_EQ(read_file("input"), "0123456789");
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      EXPECT_EQ(entry.path().filename().string().rfind("KALMUR-", 0), std::string::npos)
          << entry.path() << " left behind";
    }
  }
}

}  // namespace
}  // namespace kalmur
