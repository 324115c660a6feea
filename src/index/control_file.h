#pragma once
// The control file KALMUR.CTL of the current directory: the index of one run, a headerless array of
// 64-byte records (the layout is beside IndexRecord). A run holds the file's lock from before it
// begins to write the file until its output is in place, so runs that share a directory take turns.

#include <cstddef>
#include <cstdint>

#include "index/index_record.h"
#include "io/checked_io.h"
#include "io/control_rewrite.h"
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
};

// Checks KALMUR.CTL as check_control_file_or_stop does, opens it without following a link (a new
// one gets no permission bit that the input lacks), refuses what was opened on the same terms and
// waits for its lock. Its records stay as they are until the run begins to write its own.
ControlFile open_control_file(const File& here, const FileStatus& input,
                              const OutputTarget& output);

// Checks the locked control file again after a wait: on the same terms, and that its name still
// stands for it.
void check_control_file_again_or_stop(ControlFile& control, const File& here,
                                      const FileStatus& input, const OutputTarget& output);

// Takes away the bits for group and others that the control file grants beyond what the input
// (status input) grants, when this caller owns it, and begins its rewrite from the first record
// on: the first change of the run to the control file. The earlier records stay until the run's
// own are written over them and finish_control_file_or_stop cuts the file to those; a stop before
// that cuts away every earlier record behind those written, as though the file had been emptied.
void begin_rewriting_control_file_or_stop(ControlFile& control, const FileStatus& input);

// Hands every waiting record to the system and cuts the control file to its count records where
// the earlier run's reached further: the control file then holds the run's records, and only them.
void finish_control_file_or_stop(ControlFile& control, std::uint64_t count);

// Writes record as record number; records written one after another go out together.
void write_index_record(ControlFile& control, std::uint32_t number, const IndexRecord& record);

// Hands every waiting record to the system.
void flush_index_records_or_stop(ControlFile& control);

// Writes records[0, count) as records first on, by one write; the records are encoded in place, so
// records holds their file bytes afterwards.
void write_index_records_or_stop(ControlFile& control, std::uint64_t first, std::size_t count,
                                 IndexRecord* records);

// Reads records first to first + count - 1 into records[0, count).
void read_index_records_or_stop(ControlFile& control, std::uint32_t first, std::uint32_t count,
                                IndexRecord* records);

// Reads records 0 to count - 1 into records[0, count).
void read_index(ControlFile& control, std::uint32_t count, IndexRecord* records);

// Writes records[0, count) as records 0 to count - 1.
void write_index(ControlFile& control, std::uint32_t count, const IndexRecord* records);

}  // namespace kalmur
