/*
 * Owns the descriptors of a run and turns names into held directories and statuses. A name goes
 * through find_place, which fills a Place; the looks then work on that Place's directory and leaf.
 * A look that fails ends in stop_on_failed_open, directly or through stop_on_unresolved, except
 * status_or_stop, which calls stop_run itself.
 */
#include "io/file.h"

#include <utility>

namespace kalmur {

// The source is left with NO_FILE, so its destructor does not close the descriptor that moved
// here.
File::File(File&& other) noexcept
    : fd(std::exchange(other.fd, platform::NO_FILE)), name(std::move(other.name)) {}

File& File::operator=(File&& other) noexcept {
  // A self-move would otherwise close the descriptor and then lose its number.
  if (this != &other) {
    platform::release_file(fd);
    fd = std::exchange(other.fd, platform::NO_FILE);
    name = std::move(other.name);
  }
  return *this;
}

File::~File() { platform::release_file(fd); }

void stop_on_failed_open(MessageNumber number, const std::string& name) {
  // Taken before the next platform call, which could replace the system's last error.
  const StopReason reason = system_reason();
  if (platform::out_of_descriptors()) stop_run(MSG_TOO_MANY_FILES, name, reason);
  stop_run(number, name, reason);
}

void stop_on_unresolved(MessageNumber number, const std::string& name, platform::Resolution found) {
  // The two refusals are decisions of the lookup, so they bring their own reason instead of the
  // system's last error.
  if (found == platform::Resolution::REFUSED) {
    stop_run(number, name, refused(MSG_REASON_FOREIGN_LINK));
  }
  if (found == platform::Resolution::REFUSED_PLACE) {
    stop_run(number, name, refused(MSG_REASON_LINK_IN_SHARED));
  }
  stop_on_failed_open(number, name);
}

File hold_current_directory_or_stop() {
  int held = platform::NO_FILE;
  if (!platform::hold_directory("", held)) stop_on_failed_open(MSG_OPEN_FAILED, ".");
  // The empty name is what find_place passes on as the directory's path; messages say "." instead.
  return File{held, ""};
}

File hold_directory_of_or_stop(const File& current, const std::string& name) {
  // For alt.dir/brief.txt, a name start of 8 leaves "alt.dir/"; a start of 0 leaves an empty path.
  const std::string path = name.substr(0, file_name_start(name));
  Place place;
  const platform::Resolution found = find_place(current, path, place);
  if (found != platform::Resolution::FOUND) stop_on_unresolved(MSG_NOT_FOUND, name, found);
  int held = platform::NO_FILE;
  if (!platform::hold_directory_at(place.directory.fd, place.leaf.c_str(), held)) {
    stop_on_failed_open(MSG_NOT_FOUND, name);
  }
  return File{held, path};
}

platform::Resolution find_place(const File& from, const std::string& name, Place& place) {
  platform::ResolvedName resolved = platform::resolve_name(from.fd, from.name, name);
  // Assigned whatever the resolution, so that the descriptor has an owner even on failure; a
  // directory that place held before is closed.
  place.directory = File{resolved.directory, resolved.directory_path};
  place.leaf = std::move(resolved.leaf);
  place.through_link = resolved.through_link;
  return resolved.resolution;
}

FileStatus status_of_name_or_stop(const char* name, bool follow_links, MessageNumber on_failure) {
  FileStatus status;
  if (!platform::status_of_name(name, follow_links, status)) stop_on_failed_open(on_failure, name);
  return status;
}

FileStatus status_at_or_stop(const Place& place, MessageNumber on_failure,
                             const std::string& named_as) {
  FileStatus status;
  if (!platform::status_at(place.directory.fd, place.leaf.c_str(), status)) {
    stop_on_failed_open(on_failure, named_as);
  }
  return status;
}

FileStatus directory_status_or_stop(const Place& place, MessageNumber on_failure,
                                    const std::string& named_as) {
  FileStatus status;
  if (!platform::status_of_directory(place.directory.fd, place.directory.name, status)) {
    stop_on_failed_open(on_failure, named_as);
  }
  return status;
}

FileStatus status_or_stop(const File& file) {
  FileStatus status;
  if (!platform::status_of(file.fd, status)) stop_run(MSG_READ_FAILED, file.name, system_reason());
  return status;
}

File open_or_create_or_stop(const File& directory, const char* leaf, unsigned mode,
                            MessageNumber on_failure, const std::string& name, bool& created) {
  // The File takes the descriptor before the check, and carries the name for messages, not leaf.
  File file{platform::open_or_create_at(directory.fd, leaf, mode, created), name};
  if (file.fd == platform::NO_FILE) stop_on_failed_open(on_failure, name);
  return file;
}

}  // namespace kalmur
