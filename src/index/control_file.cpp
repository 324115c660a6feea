#include "index/control_file.h"

#include <cstring>

namespace kalmur {
namespace {

void encode_int32_le(std::int32_t value, unsigned char* bytes) {
  const auto bits = static_cast<std::uint32_t>(value);
  bytes[0] = static_cast<unsigned char>(bits);
  bytes[1] = static_cast<unsigned char>(bits >> 8);
  bytes[2] = static_cast<unsigned char>(bits >> 16);
  bytes[3] = static_cast<unsigned char>(bits >> 24);
}

std::int32_t decode_int32_le(const unsigned char* bytes) {
  const std::uint32_t bits =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return static_cast<std::int32_t>(bits);
}

std::int64_t record_offset(std::uint32_t number) {
  return static_cast<std::int64_t>(number) * static_cast<std::int64_t>(INDEX_RECORD_SIZE);
}

}  // namespace

void encode_index_record(const IndexRecord& record, unsigned char* bytes) {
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

// Records are written and read one after another, so they share one stream buffer.
File create_control_file() {
  return open_or_stop(CONTROL_FILE_NAME, "w+b", platform::STREAM_BUFFER_SIZE, MSG_CREATE_FAILED);
}

File open_control_file() {
  return open_or_stop(CONTROL_FILE_NAME, "rb", platform::STREAM_BUFFER_SIZE, MSG_OPEN_FAILED);
}

void write_index_record(File& control, std::uint32_t number, const IndexRecord& record) {
  unsigned char bytes[INDEX_RECORD_SIZE];
  encode_index_record(record, bytes);
  write_exact(control, record_offset(number), bytes, sizeof bytes);
}

void read_index_record(File& control, std::uint32_t number, IndexRecord& record) {
  unsigned char bytes[INDEX_RECORD_SIZE];
  read_exact(control, record_offset(number), bytes, sizeof bytes);
  record = decode_index_record(bytes);
}

void read_index(File& control, std::uint32_t count, IndexRecord* records) {
  for (std::uint32_t i = 0; i < count; ++i) read_index_record(control, i, records[i]);
}

void write_index(File& control, std::uint32_t count, const IndexRecord* records) {
  for (std::uint32_t i = 0; i < count; ++i) write_index_record(control, i, records[i]);
}

void close_control_file(File& control) { close_or_stop(control); }

}  // namespace kalmur
