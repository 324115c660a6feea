#pragma once
// The index sort beyond the limits: the records of any number of units in bounded memory. What
// fits the budget is sorted in memory as sort_index does; beyond it, the records are sorted in
// runs of the budget's size, the runs written to the merge storage, and merged back into the
// control file (a k-way merge, one pass).

#include <cstdint>

#include "index/control_file.h"
#include "io/merge_storage.h"

namespace kalmur {

// Records that the sort holds in memory at most: 64 MiB of them.
inline constexpr std::uint32_t MERGE_BUDGET_RECORDS = 1U << 20;

// Brings the unit_count records of control into key order as sort_index does (prints "Sortieren"
// once they are loaded; equal keys keep their input order), holding at most the budget's records
// in memory; the merge storage holds the sorted runs, 64 bytes a record beyond the budget's.
void sort_index_bounded(ControlFile& control, std::uint32_t unit_count, MergeStorage& storage);

#ifdef KALMUR_FAULT_SEAM
// Test seam: the budget in records (at least 1; 0 gives back MERGE_BUDGET_RECORDS), so that a test
// run merges runs of a few records each.
void set_merge_budget(std::uint32_t records);
#endif

}  // namespace kalmur
