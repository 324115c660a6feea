#pragma once
// The control file KALMUR.CTL: the index of one run, a headerless array of 64-byte records.
//
// Record i occupies bytes i * 64 to i * 64 + 63 of the file:
//
//   offset  width  field         contents
//   0       56     key           sort key, zero-terminated, 0 to 55 bytes; bytes after the zero
//                                have no meaning
//   56      4      start_offset  offset of the unit's first byte in the input, 32-bit signed,
//                                little-endian
//   60      4      end_offset    offset of the first byte after the unit's end marker (exclusive),
//                                32-bit signed, little-endian
//
// There is no header, no count and no version: the run holds the number of valid records.

#include <cstddef>
#include <cstdint>

#include "run/file_ops.h"

namespace kalmur {

inline constexpr char CONTROL_FILE_NAME[] = "KALMUR.CTL";
inline constexpr std::size_t INDEX_RECORD_SIZE = 64;
inline constexpr std::size_t KEY_FIELD_SIZE = 56;
inline constexpr std::size_t KEY_TEXT_MAX = 55;

struct IndexRecord {
  unsigned char key[KEY_FIELD_SIZE];
  std::int32_t start_offset;
  std::int32_t end_offset;
};
static_assert(sizeof(IndexRecord) == INDEX_RECORD_SIZE);
static_assert(offsetof(IndexRecord, start_offset) == 56);
static_assert(offsetof(IndexRecord, end_offset) == 60);

// The 64 bytes of record as they stand in the file.
void encode_index_record(const IndexRecord& record, unsigned char* bytes);

// The record stored in the 64 bytes.
IndexRecord decode_index_record(const unsigned char* bytes);

// Creates KALMUR.CTL in the current directory, or empties it, open for reading and writing.
File create_control_file();

// Opens KALMUR.CTL in the current directory for reading.
File open_control_file();

// Writes record as record number.
void write_index_record(File& control, std::uint32_t number, const IndexRecord& record);

// Reads record number into record.
void read_index_record(File& control, std::uint32_t number, IndexRecord& record);

// Reads records 0 to count - 1 into records[0, count).
void read_index(File& control, std::uint32_t count, IndexRecord* records);

// Writes records[0, count) as records 0 to count - 1.
void write_index(File& control, std::uint32_t count, const IndexRecord* records);

// Closes the control file.
void close_control_file(File& control);

}  // namespace kalmur
