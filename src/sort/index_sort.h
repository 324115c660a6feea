#pragma once
// The index sort: brings the records of a run into key order, the control file's order.

#include <cstdint>

#include "index/control_file.h"
#include "sort/record_order.h"

namespace kalmur {

// Negative, 0 or positive as a's key sorts before, with or after b's: unsigned bytes up to and
// including the terminator, so a proper prefix sorts first; nothing behind the terminator counts.
int compare_sort_keys(const IndexRecord& a, const IndexRecord& b);

// Brings records[0, count) into the order of sorts_before, in place.
void sort_records(IndexRecord* records, std::uint32_t count);

// Prints "Sortieren", sorts records[0, unit_count), which stand in input order, by key and writes
// them into control as records 0 to unit_count - 1. Records with equal keys keep their input order.
void sort_index(ControlFile& control, IndexRecord* records, std::uint32_t unit_count);

}  // namespace kalmur
