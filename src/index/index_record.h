#pragma once
// IndexRecord: one sort unit of a run, as it stands in the control file KALMUR.CTL.
//
// The control file is a headerless array of 64-byte records; record i occupies bytes i * 64 to
// i * 64 + 63:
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

namespace kalmur {

// Bytes of one record, of its key field, and the most bytes of key text before the terminator.
inline constexpr std::size_t INDEX_RECORD_SIZE = 64;
inline constexpr std::size_t KEY_FIELD_SIZE = 56;
inline constexpr std::size_t KEY_TEXT_MAX = 55;

// The limits of a run, which the records' fields are made for: the size of the read window and
// the most bytes of one sort unit, end marker included; the most units of one run; and the largest
// data length of a run beyond those limits, where every offset must still fit a 32-bit signed
// field.
inline constexpr std::uint32_t WINDOW_SIZE = 61440;
inline constexpr std::uint32_t MAX_UNITS = 960;
inline constexpr std::int64_t MAX_DATA_LENGTH = 2147483647;

struct IndexRecord {
  unsigned char key[KEY_FIELD_SIZE];
  std::int32_t start_offset;
  std::int32_t end_offset;
};
static_assert(sizeof(IndexRecord) == INDEX_RECORD_SIZE);
static_assert(offsetof(IndexRecord, start_offset) == 56);
static_assert(offsetof(IndexRecord, end_offset) == 60);

// Where record number stands in a file of records, such as the control file.
inline std::int64_t record_offset(std::uint64_t number) {
  return static_cast<std::int64_t>(number * INDEX_RECORD_SIZE);
}

// The bytes of the unit that record stands for, end marker included.
inline std::int64_t unit_length_of(const IndexRecord& record) {
  return std::int64_t{record.end_offset} - record.start_offset;
}

// The 64 bytes of record as they stand in a file of records.
void encode_index_record(const IndexRecord& record, unsigned char* bytes);

// The record stored in the 64 bytes.
IndexRecord decode_index_record(const unsigned char* bytes);

}  // namespace kalmur
