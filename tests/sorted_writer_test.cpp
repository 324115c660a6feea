#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "output/sorted_writer.h"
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
  // Writes the records into a fresh control file, as if a scan had recorded the units scanned
  // (which tile the data), and runs the writer over "0123456789" (units end at 10) into OUT.SRT,
  // which it puts in place.
  void write_with(const std::vector<Range>& ranges, const std::vector<Range>& scanned) {
    const OutputTarget target = testing::output_target_here();
    File input{platform::open_read_write("input"), "input"};
    ControlFile control = testing::open_fresh_control_file();
    for (const Range& range : scanned) add_range(control.scanned, range.start, range.end);
    for (std::uint32_t i = 0; i < ranges.size(); ++i) {
      write_index_record(control, i, record_of(ranges[i]));
    }
    OutputFile output = create_unfinished_output(target, testing::unrelated_input());
    write_sorted_file(input, control, output, static_cast<std::uint32_t>(ranges.size()), 10);
    put_output_in_place(output, target, testing::unrelated_input());
  }
};

TEST_F(SortedWriterTest, RecordsThatCoverTheDataOnceAreCopiedInTheirOrder) {
  write_file("input", "0123456789");
  write_with({{6, 10}, {0, 2}, {2, 6}}, {{0, 2}, {2, 6}, {6, 10}});
  EXPECT_EQ(read_file("OUT.SRT"), "6789012345");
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
