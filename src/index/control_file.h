#pragma once
// The control file KALMUR.CTL of the current directory: the index of one run, a headerless array of
// 64-byte records (the layout is beside IndexRecord). A run holds the file's lock from before it
// empties the file until its output is in place, so runs that share a directory take turns.

#include <cstddef>
#include <cstdint>

#include "index/index_record.h"
#include "index/range_sum.h"
#include "io/checked_file.h"
#include "io/unfinished_output.h"

namespace kalmur {

inline constexpr char CONTROL_FILE_NAME[] = "KALMUR.CTL";
// Records gathered before one write hands them to the system.
inline constexpr std::size_t PENDING_RECORDS = 64;

// The locked control file and the records written to it that still wait in memory. Move-only.
struct ControlFile {
  File file;
  std::uint32_t pending_first = 0;  // number of the first waiting record
  std::uint32_t pending_count = 0;
  unsigned char pending[PENDING_RECORDS * INDEX_RECORD_SIZE];
  RangeSum scanned;  // the ranges of the records the scan wrote, for the writer's coverage check
};

// The 64 bytes of record as they stand in the file.
void encode_index_record(const IndexRecord& record, unsigned char* bytes);

// The record stored in the 64 bytes.
IndexRecord decode_index_record(const unsigned char* bytes);

// Opens KALMUR.CTL without following a link, creating it when missing, waits for its lock and then
// empties it. Before anything changes it refuses a control file that is the input, one that is the
// earlier output, and one that is a link, a directory or any other special file.
ControlFile open_control_file(const FileStatus& input, const OutputTarget& output);

// Writes record as record number; records written one after another go out together.
void write_index_record(ControlFile& control, std::uint32_t number, const IndexRecord& record);

// Hands every waiting record to the system.
void flush_index_records(ControlFile& control);

// Reads records first to first + count - 1 into records[0, count).
void read_index_records(ControlFile& control, std::uint32_t first, std::uint32_t count,
                        IndexRecord* records);

// Reads records 0 to count - 1 into records[0, count).
void read_index(ControlFile& control, std::uint32_t count, IndexRecord* records);

// Writes records[0, count) as records 0 to count - 1.
void write_index(ControlFile& control, std::uint32_t count, const IndexRecord* records);

}  // namespace kalmur
