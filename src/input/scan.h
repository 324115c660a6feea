#pragma once
// The unit scanner: cuts the data into sort units and hands the record of each one to the sort.

#include <cstddef>
#include <cstdint>

#include "index/din_order.h"
#include "index/index_record.h"
#include "input/prepare.h"
#include "input/range_sum.h"
#include "io/checked_io.h"
#include "marker/marker.h"

namespace kalmur {

// Bytes of the window of a scan beyond the limits, besides room for the longest marker.
inline constexpr std::size_t BEYOND_LIMITS_WINDOW_SIZE = 256 * 1024;
// Bytes of each read of data that is read whole into its window: few reads, and the progress
// line still moves on a slow disk.
inline constexpr std::size_t WHOLE_DATA_PIECE = std::size_t{8} << 20;

// Where a scan hands each record, in input order: the sort takes them as they come.
struct RecordSink {
  void (*take)(void* context, const IndexRecord& record) = nullptr;
  void* context = nullptr;
};

// How a scan treats the limits.
struct ScanLimits {
  // False: at most MAX_UNITS units of at most WINDOW_SIZE bytes. True (--no-limits): units of any
  // length and any number of them, in data of at most MAX_DATA_LENGTH bytes.
  bool beyond_limits = false;
  // The input before preparation wrote to it, for the hint after a stop at a unit too large.
  InputBefore before;
  // True where the run has yet to append the end marker: the data's last bytes, from
  // before.data_length on, are the marker's, taken from memory instead of the input. So a scan
  // that is bound to stop finds that out before anything changes.
  bool append_pending = false;
  // True where the scan runs before the scan phase's heading is printed: a stop prints it first.
  bool heading_pending = false;
  // German order for the keys, or nullptr for the bytes as they are.
  DinOrder* din = nullptr;
  // True for a look at the first window's units alone, or at the first unit where no window holds
  // it whole (the guess of their encoding).
  bool first_window_only = false;
  // Beyond the limits, true where the window holds the data's length: the scan reads the whole
  // data into it, piece by piece, scans it as one window and leaves it there for the sort, which
  // then need not read the units from the input again.
  bool whole_data_window = false;
};

// What a scan found.
struct ScanResult {
  std::uint32_t unit_count = 0;
  std::int64_t units_end = 0;       // where the last unit recorded ends (0: none)
  std::int64_t first_unit_end = 0;  // where the first unit ends (0: none)
  // Data behind the last unit that is in no unit: the unit limit was reached, or the end marker
  // is empty. Fewer bytes than the marker's length there are only the tail of a final marker that
  // an overlapping occurrence already closed (CR LF CR LF CR LF).
  bool data_left_out = false;
  bool unit_limit_reached = false;  // the scan ended at MAX_UNITS units, within the limits
  RangeSum covered;  // the ranges of the records, for the writer's check that it copied them all
  // Whether any unit holds the field marker, and the second field marker (false where none is
  // given): a column whose marker no unit holds leaves the units in input order.
  bool field_found = false;
  bool second_field_found = false;
};

// Bytes of the window that scan_units reads through: WINDOW_SIZE within the limits, and beyond
// them BEYOND_LIMITS_WINDOW_SIZE and room for the longest of the markers.
std::size_t scan_window_size(const Marker& end_marker, const KeyMarkers& key_markers,
                             bool beyond_limits);

// Reads the input's first data_length bytes window by window, through window (scan_window_size
// bytes; or all of them, where limits.whole_data_window says so), and hands one index record
// per unit to sink, in input order. Within the limits the scan ends after the 960th unit
// (unit_limit_reached), and stops the run with MSG_UNIT_TOO_LARGE, after the hint of
// print_unit_size_hint_or_stop, when a full window holds no end of a unit. Beyond them the scan
// follows a unit across as many windows as it spans, and stops at neither.
ScanResult scan_units(const File& input, std::int64_t data_length, const Marker& end_marker,
                      const KeyMarkers& key_markers, unsigned char* window, const RecordSink& sink,
                      const ScanLimits& limits);

}  // namespace kalmur
