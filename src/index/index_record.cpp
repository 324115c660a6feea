/*
 * Converts records to and from their stored 64 bytes, shifting offsets bytewise so that the
 * machine's byte order does not matter.
 */
#include "index/index_record.h"

#include <cstring>

namespace kalmur {
namespace {

void encode_int32_le(std::int32_t value, unsigned char* bytes) {
  // Unsigned bits keep a negative value's two's complement pattern; 61440 (0xF000) is stored as 00
  // F0 00 00.
  const auto bits = static_cast<std::uint32_t>(value);
  bytes[0] = static_cast<unsigned char>(bits);
  bytes[1] = static_cast<unsigned char>(bits >> 8);
  bytes[2] = static_cast<unsigned char>(bits >> 16);
  bytes[3] = static_cast<unsigned char>(bits >> 24);
}

std::int32_t decode_int32_le(const unsigned char* bytes) {
  // Each byte is widened before its shift, as 0x80 or more shifted by 24 would overflow a signed
  // int.
  const std::uint32_t bits =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return static_cast<std::int32_t>(bits);
}

}  // namespace

void encode_index_record(const IndexRecord& record, unsigned char* bytes) {
  // Bytes behind the key's terminating zero are copied too.
  std::memcpy(bytes, record.key, KEY_FIELD_SIZE);
  encode_int32_le(record.start_offset, bytes + 56);
  encode_int32_le(record.end_offset, bytes + 60);
}

IndexRecord decode_index_record(const unsigned char* bytes) {
  IndexRecord record;
  std::memcpy(record.key, bytes, KEY_FIELD_SIZE);
  record.start_offset = decode_int32_le(bytes + 56);
  record.end_offset = decode_int32_le(bytes + 60);
  return record;
}

}  // namespace kalmur
