#pragma once
// The line on standard error that follows the stop for a unit too large: what the user can do
// about it.

#include <cstdint>

#include "input/prepare.h"
#include "io/checked_io.h"
#include "marker/marker.h"

namespace kalmur {

// For the unit too large that starts at offset from: looks, reading only, through the input's
// data from there to before.data_length (the data without an end marker that the run appended)
// for the end marker. Where it occurs there, or a unit ended before from, the unit was too large:
// prints the line that names --no-limits. Where it occurs nowhere in the data, the marker is most
// likely mistyped: prints the warning that says so, and that the input stays as it was.
void print_unit_size_hint_or_stop(const File& input, std::int64_t from, const InputBefore& before,
                                  const Marker& end_marker);

}  // namespace kalmur
