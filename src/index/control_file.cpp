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

// The permission bits that the control file may keep: its owner's, and for group and others no
// more than the input grants them; group bits count only for the input's own group, any other
// group gets no more than everyone else. The keys are the first bytes of every unit.
unsigned control_mode_allowed(const FileStatus& control, const FileStatus& input) {
  unsigned others = input.mode & 07;
  unsigned group = control.group == input.group ? input.mode & 070 : (input.mode & others) << 3;
  return control.mode & (0700 | group | others);
}

// Read bits for group or others that the control file has beyond what it may keep. With an ACL
// the input's group bits are its mask: the control file's group may read only where the input's
// entries let that group read.
unsigned excess_read_bits(const FileStatus& control, const FileStatus& input) {
  unsigned allowed = control_mode_allowed(control, input);
  if (input.access.extended) {
    allowed &= ~0070u | platform::rights_of_group(input, control.group) << 3;
  }
  return control.mode & 0044 & ~allowed;
}

// A control file of another user who may not read the input: its owner would read the keys.
bool owner_may_not_read_input(const FileStatus& control, const FileStatus& input) {
  // An input with an ACL may deny a user whatever everyone's bits say.
  const bool open_to_all = (input.mode & 04) != 0 && !input.access.extended;
  return !platform::owned_by_caller(control) && control.owner != input.owner && !open_to_all;
}

// A control file that may be used: a regular file (or none yet) of this one name that is neither
// the earlier output nor, by any name, the input, that no other user put into a shared directory,
// whose owner may read the input, and that grants no read bit that the input lacks unless this
// caller may take it away.
void refuse_unusable(const FileStatus& status, const FileStatus& here, const FileStatus& input,
                     const OutputTarget& output) {
  if (same_file(status, input))
    stop_run(MSG_INPUT_IS_CONTROL_FILE, CONTROL_FILE_NAME, refused(MSG_REASON_SAME_FILE));
  if (status.kind != FileKind::MISSING && status.kind != FileKind::REGULAR) {
    stop_run(MSG_CONTROL_NOT_REGULAR, CONTROL_FILE_NAME, refused(MSG_REASON_NOT_REGULAR));
  }
  if (same_file(status, output.earlier)) {
    stop_run(MSG_OUTPUT_IS_CONTROL_FILE, output.name, refused(MSG_REASON_SAME_FILE));
  }
  if (status.kind == FileKind::MISSING) return;
  // Another name of the same file, a hard link that someone made, would receive the index too.
  if (status.links > 1) {
    stop_run(MSG_CONTROL_LINKED, CONTROL_FILE_NAME, refused(MSG_REASON_LINKED));
  }
  if (platform::foreign_in_shared_directory(status, here)) {
    say(MSG_RUN_IN_OWN_DIRECTORY, CONTROL_FILE_NAME);
    stop_run(MSG_CONTROL_FOREIGN, CONTROL_FILE_NAME);
  }
  // Another user's control file with an ACL may grant what its permission bits do not show.
  if ((excess_read_bits(status, input) != 0 || status.access.extended) &&
      !platform::owned_by_caller(status)) {
    say(MSG_RUN_IN_OWN_DIRECTORY, CONTROL_FILE_NAME);
    stop_run(MSG_CONTROL_READABLE, CONTROL_FILE_NAME);
  }
  if (owner_may_not_read_input(status, input)) {
    say(MSG_RUN_IN_OWN_DIRECTORY, CONTROL_FILE_NAME);
    stop_run(MSG_CONTROL_FOREIGN, CONTROL_FILE_NAME);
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
bool output_goes_to_control_name(const FileStatus& here_status, const OutputTarget& output) {
  const std::string& leaf = output.place.leaf;
  if (!names_equal(leaf.substr(file_name_start(leaf)), CONTROL_FILE_NAME)) return false;
  return same_file(directory_status_or_stop(output.place, MSG_CREATE_FAILED, CONTROL_FILE_NAME),
                   here_status);
}

FileStatus here_status_or_stop(const File& here) {
  FileStatus status;
  if (!platform::status_of_directory(here.fd, here.name, status)) {
    stop_run(MSG_CREATE_FAILED, CONTROL_FILE_NAME, system_reason());
  }
  return status;
}

}  // namespace

void check_control_file_or_stop(const File& here, const FileStatus& input,
                                const OutputTarget& output) {
  // The current directory on one of the kernel's own file systems would make KALMUR.CTL a view of
  // the running system (a message queue, say), and fail only after the input changed.
  if (platform::on_kernel_file_system(here.fd)) {
    stop_run(MSG_CREATE_FAILED, CONTROL_FILE_NAME, refused(MSG_REASON_KERNEL_FILE));
  }
  const FileStatus here_status = here_status_or_stop(here);
  // Through a link the input would be emptied: that is the input refusal, not the link refusal.
  const FileStatus followed = status_of_name_or_stop(CONTROL_FILE_NAME, true, MSG_CREATE_FAILED);
  if (same_file(followed, input))
    stop_run(MSG_INPUT_IS_CONTROL_FILE, CONTROL_FILE_NAME, refused(MSG_REASON_SAME_FILE));
  if (output_goes_to_control_name(here_status, output)) {
    stop_run(MSG_OUTPUT_IS_CONTROL_FILE, output.name, refused(MSG_REASON_SAME_FILE));
  }
  refuse_unusable(status_of_name_or_stop(CONTROL_FILE_NAME, false, MSG_CREATE_FAILED), here_status,
                  input, output);
}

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
  refuse_unusable(status_or_stop(control.file), here_status_or_stop(here), input, output);
  lock_or_stop(control.file, MSG_WAITING_FOR_CONTROL);
  return control;
}

void check_control_file_again_or_stop(ControlFile& control, const File& here,
                                      const FileStatus& input, const OutputTarget& output) {
  check_control_file_or_stop(here, input, output);
  const FileStatus opened = status_or_stop(control.file);
  refuse_unusable(opened, here_status_or_stop(here), input, output);
  // The name must still stand for the file that is locked: another file there would be another
  // run's, under another lock.
  if (!same_file(status_of_name_or_stop(CONTROL_FILE_NAME, false, MSG_CREATE_FAILED), opened)) {
    stop_run(MSG_CONTROL_REPLACED, CONTROL_FILE_NAME, refused(MSG_REASON_CHANGED));
  }
}

void empty_control_file_or_stop(ControlFile& control, const FileStatus& input) {
  const FileStatus opened = status_or_stop(control.file);
  const unsigned allowed = control_mode_allowed(opened, input);
  // An ACL of the control file or of the input means rights beyond the permission bits: the
  // control file's follow the input's.
  const bool acl = opened.access.extended || input.access.extended;
  if ((allowed != opened.mode || acl) && platform::owned_by_caller(opened)) {
    set_mode_or_stop(control.file, allowed, input);
  }
  truncate_or_stop(control.file, 0);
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
  control.pending_count = 0;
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
