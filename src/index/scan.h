#pragma once
// The unit scanner: cuts the data into sort units and records each one in the control file.

#include <cstdint>

#include "index/control_file.h"
#include "io/checked_file.h"
#include "marker/marker.h"

namespace kalmur {

// Size of the read window, and the most bytes of one sort unit, end marker included.
inline constexpr std::uint32_t WINDOW_SIZE = 61440;
// The most units of one run.
inline constexpr std::uint32_t MAX_UNITS = 960;

// Reads the input's first data_length bytes window by window through window (WINDOW_SIZE bytes),
// writes one index record per unit to control, in input order, and returns the unit count; the
// offset where the last recorded unit ends is stored in units_end. Prints MSG_UNIT_LIMIT and
// returns after the 960th unit. Stops the run with MSG_UNIT_TOO_LARGE when a full window holds no
// end of a unit.
// Every record is handed to the system before it returns.
std::uint32_t scan_units(const File& input, std::int64_t data_length, const Marker& end_marker,
                         const Marker* field, const Marker* second_field, unsigned char* window,
                         ControlFile& control, std::int64_t& units_end);

}  // namespace kalmur
