#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "index/control_file.h"
#include "index/sort_key.h"
#include "input/prepare.h"
#include "input/scan.h"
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
  // The length must be at least 2: below that the unsigned subtraction wraps around and the string
  // constructor throws. A length of 2 gives the bare end marker.
  return std::string(length - 2, fill) + "##";
}

// Where a test's scan hands its records: a vector, in the order they come.
void collect_record(void* context, const IndexRecord& record) {
  static_cast<std::vector<IndexRecord>*>(context)->push_back(record);
}

// The records that a scan hands on, in order, and what it found.
struct Collected {
  std::vector<IndexRecord> records;
  ScanResult result;
};

Collected scan_collected(const File& input, std::int64_t data_length, const Marker& marker,
                         const KeyMarkers& key_markers, unsigned char* window,
                         const ScanLimits& limits) {
  Collected collected;
  collected.result = scan_units(input, data_length, marker, key_markers, window,
                                RecordSink{collect_record, &collected.records}, limits);
  EXPECT_EQ(collected.records.size(), collected.result.unit_count);
  // The ranges that the writer's check compares with are those of the records handed on.
  RangeSum sum;
  for (const IndexRecord& record : collected.records) {
    add_range(sum, record.start_offset, record.end_offset);
  }
  EXPECT_TRUE(same_ranges(sum, collected.result.covered));
  EXPECT_EQ(collected.result.units_end,
            collected.records.empty() ? 0 : collected.records.back().end_offset);
  EXPECT_EQ(collected.result.first_unit_end,
            collected.records.empty() ? 0 : collected.records.front().end_offset);
  return collected;
}

class ScanUnitsTest : public testing::TempDirTest {
 protected:
  // Scans data (which already ends as the test wants) and returns the recorded spans.
  std::vector<Span> scan(const std::string& data, const std::string& end_marker,
                         std::uint32_t* count_out = nullptr, std::int64_t* end_out = nullptr,
                         bool* limit_out = nullptr) {
    write_file("input", data);
    File input{platform::open_read_write("input"), "input"};
    std::vector<unsigned char> window(WINDOW_SIZE);
    const Marker marker{reinterpret_cast<const unsigned char*>(end_marker.data()),
                        end_marker.size()};
    const Collected collected = scan_collected(input, static_cast<std::int64_t>(data.size()),
                                               marker, KeyMarkers{}, window.data(), ScanLimits{});
    std::vector<Span> spans;
    for (const IndexRecord& record : collected.records) {
      spans.emplace_back(record.start_offset, record.end_offset);
    }
    if (count_out != nullptr) *count_out = collected.result.unit_count;
    if (end_out != nullptr) *end_out = collected.result.units_end;
    if (limit_out != nullptr) *limit_out = collected.result.unit_limit_reached;
    return spans;
  }
};

// "Meier", CR LF, "Bonn" and "##" take 5 + 2 + 4 + 2 = 13 bytes, so the next unit starts at 13. A
// range includes its end marker, and its end is the start of the next.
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
  // The window holds 61440 bytes. In the first row the second unit runs from 40000 to 80000, so it
  // is cut by the first window and must still be recorded whole. In the second row the end marker
  // lies at 61439 and 61440, one byte on each side of the window's end. In the row of 61441 bytes
  // the last unit is only an end marker, split the same way.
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
  // The search resumes behind the marker just found, not one byte after its start: the marker at 1
  // ends the first unit at 3, and the next two bytes form a unit of their own.
  EXPECT_EQ(scan("X####", "##"), (std::vector<Span>{{0, 3}, {3, 5}}));
  std::int64_t units_end = 0;
  // After the second unit ends at 10, one CR LF of the 12 bytes remains. It is no whole marker, so
  // it belongs to no unit, and units_end stays at 10.
  EXPECT_EQ(scan("A\r\n\r\nB\r\n\r\n\r\n", "\r\n\r\n", nullptr, &units_end),
            (std::vector<Span>{{0, 5}, {5, 10}}));
  EXPECT_EQ(units_end, 10);
  EXPECT_EQ(scan("X###", "##"), (std::vector<Span>{{0, 3}}));
}

TEST_F(ScanUnitsTest, EmptyEndMarkerFindsNothing) {
  // Starts at a wrong value, so that the check for 0 proves the count was really set.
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
    bool limit = false;
    const std::vector<Span> spans = scan(data, "##", &count, &units_end, &limit);
    // The run prints the limit's message once the scan phase's heading stands.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(count, row.count);
    EXPECT_EQ(limit, row.message);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans.front().first, 0);
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_EQ(spans[i].first, spans[i - 1].second);
    EXPECT_EQ(units_end, spans.back().second);
    EXPECT_EQ(units_end<static_cast<std::int64_t>(data.size()), row.units> 960);
  }
}

// A unit as the scan must record it beyond the limits: its range and its key.
struct Recorded {
  std::int32_t start;
  std::int32_t end;
  std::string key;
  bool operator==(const Recorded&) const = default;
};

// The units of data by their definition: each ends with the first occurrence of the end marker at
// or after its first byte; the key is what build_sort_key makes of the unit held whole in memory.
std::vector<Recorded> model_units(const std::string& data, const std::string& end_marker,
                                  const Marker* field, const Marker* second_field) {
  std::vector<Recorded> units;
  // An empty marker would be found at start each time without moving it on, and the loop below
  // would never end.
  if (end_marker.empty()) return units;
  std::size_t start = 0;
  for (std::size_t at; (at = data.find(end_marker, start)) != std::string::npos;) {
    IndexRecord record{};
    // The position is counted from 1, as find_marker returns it, and from the unit's start: an end
    // marker at the unit's first byte gives 1.
    build_sort_key(record, reinterpret_cast<const unsigned char*>(data.data()) + start,
                   at - start + 1, KeyMarkers{field, second_field});
    const std::size_t end = at + end_marker.size();
    units.push_back({static_cast<std::int32_t>(start), static_cast<std::int32_t>(end),
                     reinterpret_cast<const char*>(record.key)});
    start = end;
  }
  return units;
}

// Passes on a pointer into text, so text must be a named string that lives as long as the Marker
// is used, not a temporary.
Marker marker_of(const std::string& text) {
  return Marker{reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

class ScanBeyondLimitsTest : public testing::TempDirTest {
 protected:
  // Prepares data (the end marker appended where missing, Ctrl-Z padding left out), scans it
  // beyond the limits and returns what the control file records. With whole, the scan reads the
  // whole data into a window that holds it, where it must stay.
  std::vector<Recorded> scan(const std::string& data, const std::string& end_marker,
                             const Marker* field, const Marker* second_field,
                             std::int64_t* end_out = nullptr, bool whole = false) {
    write_file("input", data);
    File input{platform::open_read_write("input"), "input"};
    const Marker marker = marker_of(end_marker);
    FileStatus prepared;
    const std::int64_t data_length = prepare_input(input, marker, prepared);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const KeyMarkers key_markers{field, second_field};
    std::vector<unsigned char> window(whole ? static_cast<std::size_t>(data_length)
                                            : scan_window_size(marker, key_markers, true));
    ScanLimits limits{true, {}};
    limits.whole_data_window = whole;
    const Collected collected =
        scan_collected(input, data_length, marker, key_markers, window.data(), limits);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    if (whole) {
      EXPECT_TRUE(read_file("input").compare(0, window.size(),
                                             std::string(window.begin(), window.end())) == 0)
          << "the window does not hold the data";
    }
    std::vector<Recorded> units;
    for (const IndexRecord& record : collected.records) {
      units.push_back(
          {record.start_offset, record.end_offset, reinterpret_cast<const char*>(record.key)});
    }
    if (end_out != nullptr) *end_out = collected.result.units_end;
    return units;
  }
};

TEST_F(ScanBeyondLimitsTest, UnitsOfAnyLengthAndNumberAsTheirDefinitionSays) {
  const std::string name_field = "Name: ";
  const std::string ort_field = "Ort:";
  const Marker name = marker_of(name_field);
  const Marker ort = marker_of(ort_field);
  // A unit of length bytes with the field "Name: <name>" at offset name_at, ending with "##".
  const auto unit = [](std::size_t length, const std::string& who, std::size_t name_at) {
    std::string text(length - 2, 'u');
    text.replace(name_at, who.size() + 7, "Name: " + who + "\n");
    return text + "##";
  };
  std::string many_961;
  for (int i = 0; i < 961; ++i) many_961 += "u" + std::to_string(961 - i) + "##";
  std::string many_50000;
  for (int i = 0; i < 50000; ++i) many_50000 += "Name: " + std::to_string(i * 7919 % 50000) + "##";
  std::string overlapping;
  for (int i = 0; i < 40000; ++i) overlapping += "A" + std::to_string(i) + "\r\n\r\n\r\n";
  const std::string long_marker(70000, 'm');
  // Units of 1000 bytes over two and a half pieces of data read whole: some lie across a piece's
  // end.
  std::string many_across_pieces;
  for (unsigned i = 0; many_across_pieces.size() < 5 * WHOLE_DATA_PIECE / 2; ++i) {
    many_across_pieces += unit(1000, std::to_string(i * 7919 % 100000), i % 900);
  }
  struct Case {
    const char* name;
    std::string data;
    std::string end_marker;
    const Marker* field;
    const Marker* second_field;
    std::size_t units;
  };
  const Case cases[] = {
      {"unit of 61441 bytes", unit(61441, "Abel", 10) + unit(100, "Zeh", 0), "##", &name, nullptr,
       2},
      {"unit of 200000 bytes", unit(100, "Zeh", 0) + unit(200000, "Abel", 5), "##", &name, nullptr,
       2},
      {"unit of 1000000 bytes", unit(1000000, "Mitte", 500000) + unit(10, "A", 0), "##", &name,
       nullptr, 2},
      {"field marker 70000 bytes into a unit", unit(70010, "Weit", 70000) + unit(80, "Nah", 1),
       "##", &name, nullptr, 2},
      {"field marker across the scan's window end", unit(300000, "Grenze", 262140), "##", &name,
       nullptr, 1},
      {"field marker behind the end marker's start is not the unit's",
       std::string(300000, 'x') + "#Name: Hinter#", "#N", &name, nullptr, 2},
      {"two columns in a long unit",
       std::string(280000, 'a') + "Ort: Bonn\nName: Abel##" + std::string(10, 'b') + "##", "##",
       &ort, &name, 2},
      {"first line of a long unit", std::string(300000, 'l') + "##kurz##", "##", nullptr, nullptr,
       2},
      {"end marker of 70000 bytes", "erste" + long_marker + "zweite" + long_marker + "dritte",
       long_marker, nullptr, nullptr, 3},
      {"961 units", many_961, "##", nullptr, nullptr, 961},
      {"50000 units", many_50000, "##", &name, nullptr, 50000},
      {"Ctrl-Z padding behind a long unit", std::string(400000, 'p') + std::string(5000, '\x1A'),
       "##", nullptr, nullptr, 1},
      {"self-overlapping marker over many units", overlapping, "\r\n\r\n", nullptr, nullptr, 40000},
      {"end marker across the first piece of data read whole",
       unit(WHOLE_DATA_PIECE + 1, "Lang", 3) + unit(10, "K", 0), "##", &name, nullptr, 2},
      {"units across the pieces of data read whole", many_across_pieces, "##", &name, nullptr,
       many_across_pieces.size() / 1000},
  };
  // Each row twice: through the scan's window, and read whole into a window that holds the data.
  for (const bool whole : {false, true}) {
    for (const Case& row : cases) {
      SCOPED_TRACE(std::string(row.name) + (whole ? ", read whole" : ""));
      const std::vector<Recorded> units =
          scan(row.data, row.end_marker, row.field, row.second_field, nullptr, whole);
      const std::string prepared = read_file("input");
      EXPECT_EQ(units.size(), row.units);
      EXPECT_TRUE(units == model_units(prepared, row.end_marker, row.field, row.second_field));
    }
  }
}

// A long unit's end marker is searched for in the input behind the scan's window, from the first
// start offset that the window could not test whole on, fill after fill, each fill overlapping the
// one before by the marker's length less one byte. An end marker at each of those boundaries ends
// its unit there: one that a step misses joins two units into one.
TEST_F(ScanBeyondLimitsTest, AnEndMarkerAtEveryReadBoundaryEndsItsUnit) {
  // The boundaries, as offsets from the long unit's start, of a scan whose window (and the
  // search's fill) is window bytes and whose marker is length bytes.
  struct Boundary {
    const char* name;
    std::size_t (*offset)(std::size_t window, std::size_t length);
  };
  const Boundary boundaries[] = {
      {"the window's last start offset tested whole",
       [](std::size_t window, std::size_t length) { return window - length; }},
      {"the first start offset that the window cannot test whole",
       [](std::size_t window, std::size_t length) { return window - length + 1; }},
      {"beginning in the window's last byte",
       [](std::size_t window, std::size_t) { return window - 1; }},
      {"beginning behind the window", [](std::size_t window, std::size_t) { return window; }},
      {"the search's first fill's last start offset tested whole",
       [](std::size_t window, std::size_t length) { return 2 * (window - length) + 1; }},
      {"the search's second fill's first start offset",
       [](std::size_t window, std::size_t length) { return 2 * (window - length) + 2; }},
      {"beginning in the search's first fill's last byte",
       [](std::size_t window, std::size_t length) { return 2 * window - length; }},
      {"beginning behind the search's first fill",
       [](std::size_t window, std::size_t length) { return 2 * window - length + 1; }},
  };
  const std::string markers[] = {"#", "#%", "#%&$!", std::string(300, '#')};
  for (const std::string& end_marker : markers) {
    const std::size_t window = scan_window_size(marker_of(end_marker), KeyMarkers{}, true);
    for (const Boundary& boundary : boundaries) {
      const std::size_t at = boundary.offset(window, end_marker.size());
      SCOPED_TRACE(std::string(boundary.name) + ", marker of " + std::to_string(end_marker.size()) +
                   " bytes, at " + std::to_string(at));
      // A short unit first, so that the long one starts elsewhere than at 0; a long unit behind
      // it that the search follows as well.
      const std::string data = "kurz" + end_marker + "L" + std::string(at - 1, 'x') + end_marker +
                               "M" + std::string(window + 5, 'y') + end_marker + "z" + end_marker;
      const std::vector<Recorded> units = scan(data, end_marker, nullptr, nullptr);
      EXPECT_EQ(units.size(), 4u);
      EXPECT_TRUE(units == model_units(data, end_marker, nullptr, nullptr));
    }
  }
}

TEST_F(ScanBeyondLimitsTest, EmptyEndMarkerFindsNoUnitInDataOfAnySize) {
  std::int64_t units_end = -1;
  EXPECT_TRUE(scan(std::string(200000, 'e'), "", nullptr, nullptr, &units_end).empty());
  EXPECT_EQ(units_end, 0);
}

}  // namespace
}  // namespace kalmur
