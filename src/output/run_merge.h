#pragma once
// The index sort and the sorted file writer beyond the limits: any number of units of any size in
// bounded memory. The control file's records are taken in runs, each of at most a budget of
// records whose units lie within a budget of bytes of the input. A run of short units is read
// from the input by one read and held, so that short units are not read one by one; the units of
// other runs are read one by one as they are written, as without the limits. Where one run holds
// every unit, it is sorted and written in memory. Otherwise every run is sorted and stored in the
// merge storage, its records and, where held, its units' bytes in key order, and the runs are
// merged (a k-way merge, one pass) into the control file and the output at once, each held run's
// bytes read back in large pieces.

#include <cstddef>
#include <cstdint>

#include "index/control_file.h"
#include "io/merge_storage.h"
#include "io/unfinished_output.h"

namespace kalmur {

// Records that the sort holds in memory at most: 64 MiB of them.
inline constexpr std::uint32_t MERGE_BUDGET_RECORDS = 1U << 20;
// Bytes of units that the sort holds in memory at most. A unit longer than that is copied from
// the input when it is written, as without the limits.
inline constexpr std::size_t MERGE_BUDGET_TEXT = std::size_t{64} << 20;
// A run's units are held only where they are shorter than this on average: a longer unit costs
// less by a read of its own when it is written than by its way through the storage.
inline constexpr std::size_t HELD_UNIT_AVERAGE_MAX = 512;

// Brings the unit_count records of control into key order as sort_index does (prints "Sortieren"
// once the first run is loaded; equal keys keep their input order) and copies the units, which
// lie in input from 0 to units_end, in that order into the unfinished output as write_sorted_file
// does, with its checks. The merge storage holds the sorted runs: 64 bytes a record and the bytes
// of the units that a run holds.
void write_sorted_file_bounded(const File& input, ControlFile& control, UnfinishedOutput& output,
                               std::uint32_t unit_count, std::int64_t units_end,
                               MergeStorage& storage);

#ifdef KALMUR_FAULT_SEAM
// Test seam: the budgets in records (at least 1; 0 gives back MERGE_BUDGET_RECORDS) and in bytes
// of units (0 gives back MERGE_BUDGET_TEXT), so that a test run merges runs of a few records or
// bytes each, and the average below which a run's units are held (0 gives back
// HELD_UNIT_AVERAGE_MAX).
void set_merge_budget(std::uint32_t records, std::size_t text_bytes = 0,
                      std::size_t held_average = 0);
#endif

}  // namespace kalmur
