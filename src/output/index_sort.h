#pragma once
// The index sort: brings the control file's records into key order.

#include <cstdint>

#include "index/control_file.h"
#include "output/record_order.h"

namespace kalmur {

// Negative, 0 or positive as a's key sorts before, with or after b's: unsigned bytes up to and
// including the terminator, so a proper prefix sorts first; nothing behind the terminator counts.
int compare_sort_keys(const IndexRecord& a, const IndexRecord& b);

// Brings records[0, count) into the order of sorts_before, in place.
void sort_records(IndexRecord* records, std::uint32_t count);

// Loads the unit_count records of control, prints "Sortieren", sorts them by key and writes them
// back in place. Records with equal keys keep their input order.
void sort_index(ControlFile& control, std::uint32_t unit_count);

}  // namespace kalmur
