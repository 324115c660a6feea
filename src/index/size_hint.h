#pragma once
// The line on standard error that follows the stop for a unit too large: what the user can do
// about it.

#include <cstdint>

#include "index/control_file.h"
#include "index/prepare.h"
#include "io/checked_file.h"
#include "marker/marker.h"

namespace kalmur {

// Looks, reading only, through the input's data from offset from to before.data_length (the data
// without an end marker that the run appended) for the end marker. Where it occurs, the unit was
// too large: prints the line that names --no-limits. Where it does not, the marker is most likely
// mistyped: prints the warning with before.size, the input's length without the appended marker.
void print_unit_size_hint(const File& input, std::int64_t from, const InputBefore& before,
                          const Marker& end_marker);

// After a scan of unit_count units of data_length bytes: when the run appended the end marker and
// the data, not empty, did not hold it before (the first unit ends only in the appended bytes),
// the marker is most likely mistyped: prints the warning with before.size, so that the user can
// cut the appended bytes off again.
void warn_if_marker_was_not_in_data(const ControlFile& control, std::uint32_t unit_count,
                                    std::int64_t data_length, const InputBefore& before);

}  // namespace kalmur
