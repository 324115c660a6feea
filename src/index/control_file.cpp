#include "index/control_file.h"

#include <algorithm>

#include "index/control_access.h"

namespace kalmur {

ControlFile open_control_file(const File& here, const FileStatus& input,
                              const OutputTarget& output) {
  check_control_file_or_stop(here, input, output);
  ControlFile control;
  bool created = false;
  // A new control file is made private, so that no default ACL of the directory grants anyone
  // anything while it is new; then it gets the input's group (or no more for its group than for
  // everyone), and the input's ACL.
  control.file = open_or_create_or_stop(here, CONTROL_FILE_NAME, 0600, MSG_CREATE_FAILED,
                                        CONTROL_FILE_NAME, created);
  if (created) platform::set_new_file_mode(control.file.fd, input);
  // What was opened may have been put under the name after the look above; another user's file
  // is let go before this run waits for its lock.
  refuse_unusable_control_file_or_stop(status_or_stop(control.file),
                                       control_directory_status_or_stop(here), input, output);
  lock_or_stop(control.file, MSG_WAITING_FOR_CONTROL);
  return control;
}

void check_control_file_again_or_stop(ControlFile& control, const File& here,
                                      const FileStatus& input, const OutputTarget& output) {
  check_control_file_or_stop(here, input, output);
  const FileStatus opened = status_or_stop(control.file);
  refuse_unusable_control_file_or_stop(opened, control_directory_status_or_stop(here), input,
                                       output);
  // The name must still stand for the file that is locked: another file there would be another
  // run's, under another lock.
  if (!same_file(status_of_name_or_stop(CONTROL_FILE_NAME, false, MSG_CREATE_FAILED), opened)) {
    stop_run(MSG_CONTROL_REPLACED, CONTROL_FILE_NAME, refused(MSG_REASON_CHANGED));
  }
}

void begin_rewriting_control_file_or_stop(ControlFile& control, const FileStatus& input) {
  const FileStatus opened = status_or_stop(control.file);
  const unsigned allowed = control_mode_allowed(opened, input);
  // An ACL of the control file or of the input means rights beyond the permission bits: the
  // control file's follow the input's.
  const bool acl = opened.access.extended || input.access.extended;
  if ((allowed != opened.mode || acl) && platform::owned_by_caller(opened)) {
    set_mode_or_stop(control.file, allowed, input);
  }
  begin_control_rewrite(control.file, opened.size);
}

void finish_control_file_or_stop(ControlFile& control, std::uint64_t count) {
  flush_index_records_or_stop(control);
  finish_control_rewrite_or_stop(control.file, record_offset(count));
}

void write_index_record(ControlFile& control, std::uint32_t number, const IndexRecord& record) {
  if (control.pending_count > 0 && number != control.pending_first + control.pending_count) {
    flush_index_records_or_stop(control);
  }
  if (control.pending_count == 0) control.pending_first = number;
  encode_index_record(record, control.pending + control.pending_count * INDEX_RECORD_SIZE);
  if (++control.pending_count == PENDING_RECORDS) flush_index_records_or_stop(control);
}

void flush_index_records_or_stop(ControlFile& control) {
  if (control.pending_count == 0) return;
  write_exact_or_stop(control.file, record_offset(control.pending_first), control.pending,
                      control.pending_count * INDEX_RECORD_SIZE);
  note_control_written(record_offset(control.pending_first + control.pending_count));
  control.pending_count = 0;
}

void write_index_records_or_stop(ControlFile& control, std::uint64_t first, std::size_t count,
                                 IndexRecord* records) {
  for (std::size_t i = 0; i < count; ++i) {
    const IndexRecord record = records[i];
    encode_index_record(record, reinterpret_cast<unsigned char*>(records + i));
  }
  write_exact_or_stop(control.file, record_offset(first), records, count * INDEX_RECORD_SIZE);
  note_control_written(record_offset(first + count));
}

void read_index_records_or_stop(ControlFile& control, std::uint32_t first, std::uint32_t count,
                                IndexRecord* records) {
  flush_index_records_or_stop(control);
  unsigned char bytes[PENDING_RECORDS * INDEX_RECORD_SIZE];
  for (std::uint32_t done = 0; done < count;) {
    const auto part = std::min<std::uint32_t>(count - done, PENDING_RECORDS);
    read_exact_or_stop(control.file, record_offset(first + done), bytes, part * INDEX_RECORD_SIZE,
                       MSG_CONTROL_FILE_DAMAGED);
    for (std::uint32_t i = 0; i < part; ++i) {
      records[done + i] = decode_index_record(bytes + i * INDEX_RECORD_SIZE);
    }
    done += part;
  }
}

void read_index(ControlFile& control, std::uint32_t count, IndexRecord* records) {
  read_index_records_or_stop(control, 0, count, records);
}

void write_index(ControlFile& control, std::uint32_t count, const IndexRecord* records) {
  for (std::uint32_t i = 0; i < count; ++i) write_index_record(control, i, records[i]);
  flush_index_records_or_stop(control);
}

}  // namespace kalmur
