#include "index/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "index/control_file.h"
#include "platform/file_io.h"
#include "support/control_fixture.h"
#include "support/temp_dir.h"

namespace kalmur {
namespace {

using testing::read_file;
using testing::write_file;

using Span = std::pair<std::int32_t, std::int32_t>;

// A unit of length bytes: 'u' bytes, then the two-byte end marker "##".
std::string unit_of(std::size_t length, char fill = 'u') {
  return std::string(length - 2, fill) + "##";
}

class ScanUnitsTest : public testing::TempDirTest {
 protected:
  // Scans data (which already ends as the test wants) and returns the recorded spans.
  std::vector<Span> scan(const std::string& data, const std::string& end_marker,
                         std::uint32_t* count_out = nullptr, std::int64_t* end_out = nullptr) {
    write_file("input", data);
    File input{platform::open_read_write("input"), "input"};
    ControlFile control = testing::open_fresh_control_file();
    std::vector<unsigned char> window(WINDOW_SIZE);
    const Marker marker{reinterpret_cast<const unsigned char*>(end_marker.data()),
                        end_marker.size()};
    std::int64_t units_end = -1;
    const std::uint32_t count = scan_units(input, static_cast<std::int64_t>(data.size()), marker,
                                           nullptr, nullptr, window.data(), control, units_end);
    std::vector<Span> spans;
    for (std::uint32_t i = 0; i < count; ++i) {
      IndexRecord record;
      read_index_records(control, i, 1, &record);
      spans.emplace_back(record.start_offset, record.end_offset);
    }
    EXPECT_EQ(read_file(CONTROL_FILE_NAME).size(), count * INDEX_RECORD_SIZE);
    if (count_out != nullptr) *count_out = count;
    if (end_out != nullptr) *end_out = units_end;
    return spans;
  }
};

TEST_F(ScanUnitsTest, OneWindowWorkedExample) {
  std::int64_t units_end = 0;
  EXPECT_EQ(scan("Meier\r\nBonn##Abel##Xu##", "##", nullptr, &units_end),
            (std::vector<Span>{{0, 13}, {13, 19}, {19, 23}}));
  EXPECT_EQ(units_end, 23);
}

TEST_F(ScanUnitsTest, SeveralWindows) {
  struct Case {
    const char* name;
    std::vector<std::size_t> units;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {"40000 40000 20000", {40000, 40000, 20000}, {{0, 40000}, {40000, 80000}, {80000, 100000}}},
      {"end marker across the window end",
       {30000, 31441, 500},
       {{0, 30000}, {30000, 61441}, {61441, 61941}}},
      {"unit of exactly 61440 filling a full window", {61440, 100}, {{0, 61440}, {61440, 61540}}},
      {"data of exactly 61440 in one last window", {61440}, {{0, 61440}}},
      {"data of 61441 needs a full window first", {61439, 2}, {{0, 61439}, {61439, 61441}}},
      {"offsets above 65536",
       {50000, 50000, 50000},
       {{0, 50000}, {50000, 100000}, {100000, 150000}}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::string data;
    for (const std::size_t length : row.units) data += unit_of(length);
    EXPECT_EQ(scan(data, "##"), row.spans);
  }
}

TEST_F(ScanUnitsTest, MarkersInARowAndSelfOverlap) {
  EXPECT_EQ(scan("X####", "##"), (std::vector<Span>{{0, 3}, {3, 5}}));
  std::int64_t units_end = 0;
  EXPECT_EQ(scan("A\r\n\r\nB\r\n\r\n\r\n", "\r\n\r\n", nullptr, &units_end),
            (std::vector<Span>{{0, 5}, {5, 10}}));
  EXPECT_EQ(units_end, 10);
  EXPECT_EQ(scan("X###", "##"), (std::vector<Span>{{0, 3}}));
}

TEST_F(ScanUnitsTest, EmptyEndMarkerFindsNothing) {
  std::uint32_t count = 99;
  std::int64_t units_end = -1;
  EXPECT_TRUE(scan("some data", "", &count, &units_end).empty());
  EXPECT_EQ(units_end, 0);
  EXPECT_TRUE(scan("", "", &count).empty());
  EXPECT_EQ(count, 0u);
}

TEST_F(ScanUnitsTest, UnitLimit) {
  struct Case {
    std::size_t units;
    std::uint32_t count;
    bool message;
  };
  for (const Case row : {Case{959, 959, false}, Case{960, 960, true}, Case{961, 960, true}}) {
    SCOPED_TRACE(row.units);
    std::string data;
    for (std::size_t i = 0; i < row.units; ++i) data += "u" + std::to_string(i) + "##";
    ::testing::internal::CaptureStdout();
    std::uint32_t count = 0;
    std::int64_t units_end = 0;
    const std::vector<Span> spans = scan(data, "##", &count, &units_end);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, row.count);
    EXPECT_EQ(printed.find("Maximale Anzahl") != std::string::npos, row.message);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans.front().first, 0);
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_EQ(spans[i].first, spans[i - 1].second);
    EXPECT_EQ(units_end, spans.back().second);
    EXPECT_EQ(units_end<static_cast<std::int64_t>(data.size()), row.units> 960);
  }
}

}  // namespace
}  // namespace kalmur
