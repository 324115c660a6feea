#pragma once
// The sorted file writer: copies the units into the output file in the control file's order.

#include <cstddef>
#include <cstdint>

#include "index/control_file.h"
#include "io/checked_file.h"
#include "io/unfinished_output.h"

namespace kalmur {

// Bytes of the writer's buffer, through which short blocks of units are gathered: each is read
// into it, and a full buffer goes out by one write.
inline constexpr std::size_t WRITER_BUFFER_SIZE = 1 << 20;
// The shortest block of units that the writer copies inside the kernel where the system can: a
// shorter one costs less by a read into the buffer than by a copy of its own.
inline constexpr std::int64_t KERNEL_COPY_MIN = 256 * 1024;

// Copies the units of the unit_count records of control, in record order, from input into the
// unfinished output, which it leaves complete but not yet in place. Prints "Sortierte
// Datei schreiben" before the first unit. Trusts no record: each must lie within the data, and
// together they must be the ranges that the scan recorded (control.scanned), which cover the data
// from 0 to units_end exactly once; otherwise the run stops with "Steuerdatei fehlerhaft".
void write_sorted_file(const File& input, ControlFile& control, UnfinishedOutput& output,
                       std::uint32_t unit_count, std::int64_t units_end);

}  // namespace kalmur
