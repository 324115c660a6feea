#pragma once
// The unit scanner: cuts the data into sort units and records each one in the control file.

#include <cstddef>
#include <cstdint>

#include "index/control_file.h"
#include "index/prepare.h"
#include "io/checked_file.h"
#include "marker/marker.h"

namespace kalmur {

// Bytes of the window of a scan beyond the limits, besides room for the longest marker.
inline constexpr std::size_t LIFTED_WINDOW_SIZE = 256 * 1024;

// Where a scan hands each record, in input order, instead of writing it to the control file.
struct RecordSink {
  void (*take)(void* context, const IndexRecord& record) = nullptr;  // none: the control file
  void* context = nullptr;
};

// How a scan treats the limits.
struct ScanLimits {
  // False: at most MAX_UNITS units of at most WINDOW_SIZE bytes. True (--no-limits): units of any
  // length and any number of them, in data of at most MAX_DATA_LENGTH bytes.
  bool lifted = false;
  // The input before preparation wrote to it, for the hint after a stop at a unit too large.
  InputBefore before;
  // Beyond the limits, where the records go: the sort takes them as they come.
  RecordSink sink;
};

// Bytes of the window that scan_units reads through: WINDOW_SIZE within the limits, and beyond
// them (lifted) LIFTED_WINDOW_SIZE and room for the longest of the markers.
std::size_t scan_window_size(const Marker& end_marker, const KeyMarkers& key_markers, bool lifted);

// Reads the input's first data_length bytes window by window, through window (scan_window_size
// bytes), writes one index record per unit to control (or hands it to limits.sink), in input
// order, and returns the unit count; the offset where the last recorded unit ends is stored in
// units_end, and the fingerprint of the recorded ranges in control.scanned. Within the limits the
// scan prints MSG_UNIT_LIMIT and a hint on standard error and returns after the 960th unit, and
// stops the run with MSG_UNIT_TOO_LARGE, after the hint of print_unit_size_hint, when a full window
// holds no end of a unit. Beyond them the scan follows a unit across as many windows as it spans,
// and stops at neither. Every record is handed to the system before it returns.
std::uint32_t scan_units(const File& input, std::int64_t data_length, const Marker& end_marker,
                         const KeyMarkers& key_markers, unsigned char* window, ControlFile& control,
                         std::int64_t& units_end, const ScanLimits& limits = ScanLimits{});

}  // namespace kalmur
