#include "input/input_file.h"

#include <cerrno>

namespace kalmur {

File open_input_or_stop(const File& beside, const std::string& name, FileStatus& opened) {
  // An empty name names no file, not the directory it would be resolved in.
  if (name.empty()) {
    errno = ENOENT;
    stop_on_failed_open(MSG_NOT_FOUND, name);
  }
  Place place;
  const platform::Resolution found = find_place(beside, name.substr(file_name_start(name)), place);
  if (found != platform::Resolution::FOUND) stop_on_unresolved(MSG_NOT_FOUND, name, found);
  // The place is looked at before the open, so that no device or FIFO is ever opened: opening one
  // can block or act on the device.
  const FileStatus looked = status_at_or_stop(place, MSG_NOT_FOUND, name);
  if (looked.kind != platform::FileKind::REGULAR) {
    stop_run(MSG_NOT_FOUND, name, refused(MSG_REASON_NOT_REGULAR));
  }
  if ((looked.mode & 0222) == 0) stop_run(MSG_NOT_FOUND, name, refused(MSG_REASON_WRITE_PROTECTED));
  // A view of the running system is told before the open for writing, which some of them refuse
  // or act on.
  if (platform::on_kernel_file_system_at(place.directory.fd, place.leaf.c_str())) {
    stop_run(MSG_NOT_FOUND, name, refused(MSG_REASON_KERNEL_FILE));
  }
  File input{platform::open_read_write_at(place.directory.fd, place.leaf.c_str()), name};
  if (input.fd == platform::NO_FILE) stop_on_failed_open(MSG_NOT_FOUND, name);
  // The file opened must be the one looked at, not one put under its name meanwhile.
  if (!platform::status_of(input.fd, opened)) stop_on_failed_open(MSG_NOT_FOUND, name);
  if (opened.kind != platform::FileKind::REGULAR || !platform::same_file(looked, opened)) {
    stop_run(MSG_NOT_FOUND, name, refused(MSG_REASON_CHANGED));
  }
  if (platform::on_kernel_file_system(input.fd)) {
    stop_run(MSG_NOT_FOUND, name, refused(MSG_REASON_KERNEL_FILE));
  }
  return input;
}

void check_input_still_named_or_stop(const File& beside, const File& input,
                                     const FileStatus& opened) {
  Place place;
  const platform::Resolution found =
      find_place(beside, input.name.substr(file_name_start(input.name)), place);
  if (found == platform::Resolution::FAILED) stop_on_failed_open(MSG_OPEN_FAILED, input.name);
  if (found != platform::Resolution::FOUND) {
    stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
  }
  if (!same_file(status_at_or_stop(place, MSG_OPEN_FAILED, input.name), opened)) {
    stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
  }
}

}  // namespace kalmur
