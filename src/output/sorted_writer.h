#pragma once
// The sorted file writer: copies the units into the output file in the control file's order.

#include <cstdint>
#include <string>

#include "run/file_ops.h"

namespace kalmur {

// Copies the units of the unit_count records of KALMUR.CTL, in record order, from input into a new
// file beside output_name, each by one read and one write of its whole length, and then puts that
// file in place under output_name. Prints "Sortierte Datei schreiben" before the first unit; closes
// the control file, the input and the output. A run that stops here leaves any earlier output
// untouched and no unfinished file behind.
void write_sorted_file(File& input, const std::string& output_name, std::uint32_t unit_count);

}  // namespace kalmur
