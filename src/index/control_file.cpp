#include "index/control_file.h"

#include <algorithm>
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

// A control file that may be opened: a regular file (or none yet) that is neither the earlier
// output nor, by any name, the input.
void refuse_unusable(const FileStatus& status, const FileStatus& input,
                     const OutputTarget& output) {
  if (same_file(status, input)) stop_run(MSG_INPUT_IS_CONTROL_FILE, CONTROL_FILE_NAME);
  if (status.kind != FileKind::MISSING && status.kind != FileKind::REGULAR) {
    stop_run(MSG_CONTROL_NOT_REGULAR, CONTROL_FILE_NAME);
  }
  if (same_file(status, output.earlier)) {
    stop_run(MSG_OUTPUT_IS_CONTROL_FILE, output.name.c_str());
  }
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

namespace {

// True when the output will be put in place under the control file's own name: a link under the
// output name that points to a KALMUR.CTL of the current directory that does not exist yet.
bool output_goes_to_control_name(const OutputTarget& output) {
  const std::size_t leaf = file_name_start(output.path);
  if (!names_equal(output.path.substr(leaf), CONTROL_FILE_NAME)) return false;
  const std::string directory = leaf == 0 ? "." : output.path.substr(0, leaf);
  return same_file(status_of_name_or_stop(directory.c_str(), true, MSG_CREATE_FAILED),
                   status_of_name_or_stop(".", true, MSG_CREATE_FAILED));
}

}  // namespace

ControlFile open_control_file(const FileStatus& input, const OutputTarget& output) {
  // Through a link the input would be emptied: that is the input refusal, not the link refusal.
  const FileStatus followed = status_of_name_or_stop(CONTROL_FILE_NAME, true, MSG_CREATE_FAILED);
  if (same_file(followed, input)) stop_run(MSG_INPUT_IS_CONTROL_FILE, CONTROL_FILE_NAME);
  if (output_goes_to_control_name(output)) {
    stop_run(MSG_OUTPUT_IS_CONTROL_FILE, output.name.c_str());
  }
  refuse_unusable(status_of_name_or_stop(CONTROL_FILE_NAME, false, MSG_CREATE_FAILED), input,
                  output);
  ControlFile control;
  control.file = open_no_follow_or_stop(CONTROL_FILE_NAME, MSG_CREATE_FAILED);
  // What was opened may have been put under the name after the look above.
  refuse_unusable(status_or_stop(control.file), input, output);
  lock_or_stop(control.file);
  truncate_or_stop(control.file, 0);
  return control;
}

void write_index_record(ControlFile& control, std::uint32_t number, const IndexRecord& record) {
  if (control.pending_count > 0 && number != control.pending_first + control.pending_count) {
    flush_index_records(control);
  }
  if (control.pending_count == 0) control.pending_first = number;
  encode_index_record(record, control.pending + control.pending_count * INDEX_RECORD_SIZE);
  if (++control.pending_count == PENDING_RECORDS) flush_index_records(control);
}

void flush_index_records(ControlFile& control) {
  if (control.pending_count == 0) return;
  write_exact(control.file, record_offset(control.pending_first), control.pending,
              control.pending_count * INDEX_RECORD_SIZE);
  control.pending_count = 0;
}

void read_index_records(ControlFile& control, std::uint32_t first, std::uint32_t count,
                        IndexRecord* records) {
  flush_index_records(control);
  unsigned char bytes[PENDING_RECORDS * INDEX_RECORD_SIZE];
  for (std::uint32_t done = 0; done < count;) {
    const auto part = std::min<std::uint32_t>(count - done, PENDING_RECORDS);
    read_exact(control.file, record_offset(first + done), bytes, part * INDEX_RECORD_SIZE,
               MSG_CONTROL_FILE_DAMAGED);
    for (std::uint32_t i = 0; i < part; ++i) {
      records[done + i] = decode_index_record(bytes + i * INDEX_RECORD_SIZE);
    }
    done += part;
  }
}

void read_index(ControlFile& control, std::uint32_t count, IndexRecord* records) {
  read_index_records(control, 0, count, records);
}

void write_index(ControlFile& control, std::uint32_t count, const IndexRecord* records) {
  for (std::uint32_t i = 0; i < count; ++i) write_index_record(control, i, records[i]);
  flush_index_records(control);
}

}  // namespace kalmur
