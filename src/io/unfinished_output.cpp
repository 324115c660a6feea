#include "io/unfinished_output.h"

#include <csignal>

#include "io/stop.h"

namespace kalmur {
namespace {

// What the signal handler needs to remove a named unfinished output, in static storage so that it
// can reach it without allocating: the name and the directory it lies in, as the one owner,
// UnfinishedOutput, holds them. Written only while the stop signals are blocked.
// Its room: the fresh name, which takes less than 64 bytes, behind the directory's path where names
// serve (Windows), of at most 4096 bytes; where the two do not fit, no unfinished output is made
// and the run stops with "Ausgabedatei kann nicht angelegt werden".
inline constexpr std::size_t TEMP_NAME_SIZE = 4096 + 64;
char temp_name[TEMP_NAME_SIZE];
int temp_directory = platform::NO_FILE;
volatile std::sig_atomic_t temp_exists = 0;

// Stops the run unless the file at the target's place may be replaced: nothing, or a regular file
// that has a write permission bit (a file without any is write-protected for every user, root
// included) and that no other user put into a sticky directory that everyone may write to, for
// this run to give the output to its owner.
void stop_unless_replaceable(const FileStatus& earlier, const FileStatus& directory,
                             const std::string& name) {
  if (earlier.kind == FileKind::MISSING) return;
  if (earlier.kind != FileKind::REGULAR) {
    stop_run(MSG_OUTPUT_NOT_MADE, name, refused(MSG_REASON_NOT_REGULAR));
  }
  if ((earlier.mode & 0222) == 0) {
    stop_run(MSG_OUTPUT_NOT_MADE, name, refused(MSG_REASON_WRITE_PROTECTED));
  }
  if (platform::foreign_in_shared_directory(earlier, directory)) {
    stop_run(MSG_OUTPUT_NOT_MADE, name, refused(MSG_REASON_FOREIGN_FILE));
  }
}

}  // namespace

OutputTarget find_output_target_or_stop(const File& beside, const std::string& name) {
  OutputTarget target{name, {}, {}};
  const platform::Resolution found =
      find_place(beside, name.substr(file_name_start(name)), target.place);
  // A dangling link would let whoever made it choose where this run creates a file.
  const bool usable = found == platform::Resolution::FOUND ||
                      (found == platform::Resolution::MISSING && !target.place.through_link);
  if (!usable) {
    const StopReason reason = system_reason();
    if (platform::out_of_descriptors()) stop_run(MSG_TOO_MANY_FILES, name, reason);
    if (found == platform::Resolution::MISSING) {
      stop_run(MSG_OUTPUT_NOT_MADE, name, refused(MSG_REASON_DANGLING_LINK));
    }
    if (found == platform::Resolution::REFUSED) {
      stop_run(MSG_OUTPUT_NOT_MADE, name, refused(MSG_REASON_FOREIGN_LINK));
    }
    if (found == platform::Resolution::REFUSED_PLACE) {
      stop_run(MSG_OUTPUT_NOT_MADE, name, refused(MSG_REASON_LINK_IN_SHARED));
    }
    stop_run(MSG_OUTPUT_NOT_MADE, name, reason);
  }
  // No output on one of the kernel's own file systems: its files are views of the running system.
  if (platform::on_kernel_file_system(target.place.directory.fd)) {
    stop_run(MSG_OUTPUT_NOT_MADE, name, refused(MSG_REASON_KERNEL_FILE));
  }
  target.earlier = status_at_or_stop(target.place, MSG_OUTPUT_NOT_MADE, name);
  const FileStatus directory = directory_status_or_stop(target.place, MSG_OUTPUT_NOT_MADE, name);
  stop_unless_replaceable(target.earlier, directory, name);
  // A directory that takes no new file is found now, before anything changes, not when the
  // unfinished output is created.
  if (!platform::may_create_in(target.place.directory.fd, target.place.directory.name)) {
    stop_run(MSG_OUTPUT_NOT_MADE, name, system_reason());
  }
  return target;
}

UnfinishedOutput create_unfinished_output_or_stop(const OutputTarget& target,
                                                  const FileStatus& input) {
  const Place& place = target.place;
  UnfinishedOutput output;
  int directory = platform::NO_FILE;
  const bool held = platform::hold_directory_at(place.directory.fd, ".", directory);
  output.directory = File{directory, place.directory.name};
  block_stop_signals();
  temp_directory = output.directory.fd;
  int fd =
      held ? platform::create_unnamed_file(output.directory.fd, output.unnamed) : platform::NO_FILE;
  if (held && fd == platform::NO_FILE && !output.unnamed) {
    fd = platform::create_temp_file(output.directory.fd, place.directory.name, temp_name,
                                    sizeof temp_name);
    if (fd != platform::NO_FILE) temp_exists = 1;
  }
  unblock_stop_signals();
  if (fd == platform::NO_FILE) {
    const StopReason reason = system_reason();
    if (platform::out_of_descriptors()) stop_run(MSG_TOO_MANY_FILES, target.name, reason);
    stop_run(MSG_OUTPUT_NOT_MADE, target.name, reason);
  }
  // The name's copy may fail to allocate: the stop path knows the file by then.
  output.file = File{fd, target.name};
  if (target.earlier.kind == FileKind::REGULAR) {
    platform::copy_owner_and_mode(output.file.fd, target.earlier, input);
  } else {
    platform::set_new_file_mode(output.file.fd, input);
  }
  return output;
}

void flush_unfinished_output_or_stop(UnfinishedOutput& output, const OutputTarget& target) {
  if (!platform::flush_to_disk(output.file.fd)) {
    stop_run(MSG_WRITE_FAILED, target.name, system_reason());
  }
}

void put_output_in_place_or_stop(UnfinishedOutput& output, const OutputTarget& target,
                                 const FileStatus& input) {
  const FileStatus earlier = status_at_or_stop(target.place, MSG_OUTPUT_NOT_MADE, target.name);
  const FileStatus directory =
      directory_status_or_stop(target.place, MSG_OUTPUT_NOT_MADE, target.name);
  stop_unless_replaceable(earlier, directory, target.name);
  // The owner and mode follow the file that is replaced now, not the one seen before a wait.
  if (earlier.kind == FileKind::REGULAR) {
    platform::copy_owner_and_mode(output.file.fd, earlier, input);
  } else if (target.earlier.kind == FileKind::REGULAR) {
    platform::set_new_file_mode(output.file.fd, input);
  }
  if (output.unnamed) {
    block_stop_signals();
    if (!platform::name_unnamed_file(output.file.fd, output.directory.fd, temp_name,
                                     sizeof temp_name)) {
      stop_run(MSG_OUTPUT_NOT_MADE, target.name, system_reason());
    }
    temp_exists = 1;
    unblock_stop_signals();
  }
  close_or_stop(output.file);
  block_stop_signals();
  if (!platform::rename_replacing(output.directory.fd, temp_name, target.place.leaf.c_str())) {
    stop_run(MSG_OUTPUT_NOT_MADE, target.name, system_reason());
  }
  temp_exists = 0;
  // The output is in place: a rename that may not survive a crash is said, the status stays.
  if (!platform::flush_directory(output.directory.fd, target.place.leaf.c_str())) {
    say(MSG_NOT_DURABLE, target.name);
  }
  temp_directory = platform::NO_FILE;
  unblock_stop_signals();
}

void discard_unfinished_output() {
  if (temp_exists == 0) return;
  platform::remove_file(temp_directory, temp_name);
  temp_exists = 0;
}

}  // namespace kalmur
