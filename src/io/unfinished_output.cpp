#include "io/unfinished_output.h"

#include <csignal>

namespace kalmur {
namespace {

// The temporary name and the directory it lies in, held open so that the name stays reachable when
// the directory is moved, live here, in static storage, so that a signal handler can reach them
// without allocating; they are written only while the stop signals are held.
char temp_name[4096 + 64];
int temp_directory = platform::NO_FILE;
volatile std::sig_atomic_t temp_exists = 0;

}  // namespace

OutputTarget find_output_target_or_stop(const std::string& name) {
  OutputTarget target{name, {}, {}};
  if (!platform::resolve_links(name, target.path)) stop_run(MSG_RENAME_FAILED, name.c_str());
  target.earlier = status_of_name_or_stop(target.path.c_str(), false, MSG_RENAME_FAILED);
  const platform::FileKind kind = target.earlier.kind;
  // A file without any write permission bit is write-protected for every user, root included.
  const bool writable = kind == platform::FileKind::MISSING ||
                        (kind == platform::FileKind::REGULAR && (target.earlier.mode & 0222) != 0);
  if (!writable) stop_run(MSG_RENAME_FAILED, name.c_str());
  return target;
}

OutputFile create_unfinished_output(const OutputTarget& target) {
  const std::string directory = target.path.substr(0, platform::file_name_start(target.path));
  hold_stop_signals();
  platform::release_file(temp_directory);
  temp_directory = platform::hold_directory(directory);
  OutputFile output{
      File{platform::create_temp_file(temp_directory, directory, temp_name, sizeof temp_name),
           target.name.c_str()}};
  if (output.file.fd != platform::NO_FILE) temp_exists = 1;
  release_stop_signals();
  if (output.file.fd == platform::NO_FILE) stop_run(MSG_RENAME_FAILED, target.name.c_str());
  if (target.earlier.kind == platform::FileKind::REGULAR) {
    platform::copy_owner_and_mode(output.file.fd, target.earlier);
  } else {
    platform::set_new_file_mode(output.file.fd);
  }
  return output;
}

void put_output_in_place(OutputFile& output, const OutputTarget& target) {
  close_or_stop(output.file);
  hold_stop_signals();
  if (!platform::rename_replacing(temp_directory, temp_name, target.path.c_str())) {
    stop_run(MSG_RENAME_FAILED, target.name.c_str());
  }
  temp_exists = 0;
  platform::release_file(temp_directory);
  temp_directory = platform::NO_FILE;
  release_stop_signals();
}

void discard_unfinished_output() {
  if (temp_exists == 0) return;
  platform::remove_file(temp_directory, temp_name);
  temp_exists = 0;
}

}  // namespace kalmur
