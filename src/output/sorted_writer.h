#pragma once
// The sorted file writer: copies the units into the output file in the control file's order.

#include <cstddef>
#include <cstdint>

#include "index/control_file.h"
#include "input/scan.h"
#include "io/checked_io.h"
#include "io/unfinished_output.h"
#include "output/checked_copy.h"

namespace kalmur {

// Bytes of the writer's buffer, through which short blocks of units are gathered: each is read
// into it, and a full buffer goes out by one write.
inline constexpr std::size_t WRITER_BUFFER_SIZE = 1 << 20;
// The shortest block of units that the writer copies inside the kernel where the system can: a
// shorter one costs less by a read into the buffer than by a copy of its own.
inline constexpr std::int64_t KERNEL_COPY_MIN = 256 * 1024;

// Memory that a caller lends the writer instead of the buffer that the writer takes itself:
// buffer_size bytes (at least 1) through which units are gathered and, where plan is not nullptr,
// room for plan_capacity ranges (at least 1), in which short blocks of units wait until as many
// as the buffer holds are read together, several at once. Where there is no plan, behind, where
// given, is a second buffer of buffer_size bytes: the units then go into one buffer while the
// other one's bytes are written on the background task.
struct WriterMemory {
  unsigned char* buffer = nullptr;
  std::size_t buffer_size = 0;
  GatherRange* plan = nullptr;
  std::size_t plan_capacity = 0;
  unsigned char* behind = nullptr;
};

// The units written so far, one after another, into the unfinished output: the copy channel and
// its buffer, the block of units that follow one another in the input as well as in key order
// and wait to be copied together, the short blocks before it that wait to be read together (where
// the writer has a plan), and the sum of the ranges written, for the final check.
struct SortedOutput {
  const File* input = nullptr;
  const File* output = nullptr;
  const File* control = nullptr;
  std::int64_t units_end = 0;
  unsigned char* buffer = nullptr;  // the writer's own buffer, or nullptr where it was lent one
  CopyChannel channel;              // with the buffer that the writer gathers through
  std::int64_t block_start = 0;
  std::int64_t block_length = 0;
  GatherRange* plan = nullptr;
  std::size_t plan_capacity = 0;
  InputReaders readers;           // where there is a plan: the workers' own descriptors
  std::size_t planned = 0;        // blocks in plan
  std::size_t planned_bytes = 0;  // their bytes
  RangeSum copied;
  std::uint64_t bytes_written = 0;  // the units' bytes written so far
  RangeSum expected;                // the ranges that the scan recorded
};

// Prepares writer for the units of control, which the scan found in input from 0 to
// scan.units_end, and prints "Sortierte Datei schreiben". Without memory (buffer nullptr) the
// writer takes a buffer of WRITER_BUFFER_SIZE bytes itself; without a plan it reads each short
// block as it comes.
void begin_sorted_output_or_stop(SortedOutput& writer, const File& input,
                                 const ControlFile& control, UnfinishedOutput& output,
                                 const ScanResult& scan,
                                 const WriterMemory& memory = WriterMemory{});

// Writes the unit of record next, copied from the input. Trusts no record: it must lie within the
// data, or the run stops with "Steuerdatei fehlerhaft".
void write_unit_or_stop(SortedOutput& writer, const IndexRecord& record);

// Writes the unit of record next, whose bytes the caller holds in text (read from the input at
// the record's range, which the caller checked lies within the data).
void write_unit_text_or_stop(SortedOutput& writer, const IndexRecord& record,
                             const unsigned char* text);

// Writes the unit of record next, whose bytes stand in file from offset on (the merge's storage),
// read into the buffer: once this returns, the output no longer needs them in file.
void write_unit_from_or_stop(SortedOutput& writer, const IndexRecord& record, const File& file,
                             std::int64_t offset);

// Writes out what writer still holds and checks that the ranges written are the ranges that the
// scan recorded, which cover the data from 0 to units_end exactly once; otherwise the run stops
// with "Steuerdatei fehlerhaft". The output is then complete but not yet in place.
void finish_sorted_output_or_stop(SortedOutput& writer, const ControlFile& control);

// Copies the units of the scan.unit_count records of control, in record order, from input into
// the unfinished output, as the functions above do.
void write_sorted_file(const File& input, ControlFile& control, UnfinishedOutput& output,
                       const ScanResult& scan);

}  // namespace kalmur
