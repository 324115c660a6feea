#include "index/control_access.h"

namespace kalmur {
namespace {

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

// True when the output will be put in place under the control file's own name: a link under the
// output name that points to a KALMUR.CTL of the current directory that does not exist yet.
bool output_goes_to_control_name(const FileStatus& here_status, const OutputTarget& output) {
  const std::string& leaf = output.place.leaf;
  if (!names_equal(leaf.substr(file_name_start(leaf)), CONTROL_FILE_NAME)) return false;
  return same_file(directory_status_or_stop(output.place, MSG_CREATE_FAILED, CONTROL_FILE_NAME),
                   here_status);
}

}  // namespace

unsigned control_mode_allowed(const FileStatus& control, const FileStatus& input) {
  unsigned others = input.mode & 07;
  unsigned group = control.group == input.group ? input.mode & 070 : (input.mode & others) << 3;
  return control.mode & (0700 | group | others);
}

void refuse_unusable_control_file_or_stop(const FileStatus& status, const FileStatus& here,
                                          const FileStatus& input, const OutputTarget& output) {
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

FileStatus control_directory_status_or_stop(const File& here) {
  FileStatus status;
  if (!platform::status_of_directory(here.fd, here.name, status)) {
    stop_run(MSG_CREATE_FAILED, CONTROL_FILE_NAME, system_reason());
  }
  return status;
}

void check_control_file_or_stop(const File& here, const FileStatus& input,
                                const OutputTarget& output) {
  // The current directory on one of the kernel's own file systems would make KALMUR.CTL a view of
  // the running system (a message queue, say), and fail only after the input changed.
  if (platform::on_kernel_file_system(here.fd)) {
    stop_run(MSG_CREATE_FAILED, CONTROL_FILE_NAME, refused(MSG_REASON_KERNEL_FILE));
  }
  const FileStatus here_status = control_directory_status_or_stop(here);
  // Through a link the input would be emptied: that is the input refusal, not the link refusal.
  const FileStatus followed = status_of_name_or_stop(CONTROL_FILE_NAME, true, MSG_CREATE_FAILED);
  if (same_file(followed, input))
    stop_run(MSG_INPUT_IS_CONTROL_FILE, CONTROL_FILE_NAME, refused(MSG_REASON_SAME_FILE));
  if (output_goes_to_control_name(here_status, output)) {
    stop_run(MSG_OUTPUT_IS_CONTROL_FILE, output.name, refused(MSG_REASON_SAME_FILE));
  }
  refuse_unusable_control_file_or_stop(
      status_of_name_or_stop(CONTROL_FILE_NAME, false, MSG_CREATE_FAILED), here_status, input,
      output);
}

}  // namespace kalmur
