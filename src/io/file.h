#pragma once
// The files of a run: the one owner of each descriptor, the places that names lead to, and the
// looks at them. Each _or_stop look either succeeds or stops the run with a message that names the
// file; find_place tells its result.

#include <string>
#include <utility>

#include "io/messages.h"
#include "io/stop.h"
#include "platform/file_io.h"

namespace kalmur {

// What a file is, whether two are the same, and how names are cut and compared, as the platform
// layer tells them.
using platform::file_name_start;
using platform::FileKind;
using platform::FileStatus;
using platform::names_equal;
using platform::same_file;

// An open file of the run and the name that messages give for it; the one owner of its descriptor,
// which it closes when it goes. Move-only.
struct File {
  int fd = platform::NO_FILE;
  std::string name;

  File() = default;
  File(int descriptor, std::string file_name) : fd(descriptor), name(std::move(file_name)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
};

// Where a file of the run lies: the directory that holds it, held open so that a link or a rename
// on the path to it cannot send the run elsewhere later, and the file's name there. Where names
// serve (Windows), the directory is not held: its name is its path, and leaf the file's whole path.
struct Place {
  File directory;
  std::string leaf;
  bool through_link = false;  // leaf was reached by following a link at the name the run was given
};

// The current directory, where the control file lies, held open.
File hold_current_directory_or_stop();

// Holds the directory that the last element of name lies in, the links on the way followed as
// the kernel would for this caller; stops with "Datei nicht gefunden" when there is none.
File hold_directory_of_or_stop(const File& current, const std::string& name);

// Follows name from the directory from, link by link as the kernel would for this caller (a link
// of neither this caller nor root is refused), to the place of the file it stands for; the result
// tells whether a file is there.
platform::Resolution find_place(const File& from, const std::string& name, Place& place);

// Status of name, without following a link at name when follow_links is false; kind MISSING when
// there is none.
FileStatus status_of_name_or_stop(const char* name, bool follow_links, MessageNumber on_failure);

// Status of leaf in place's directory, a link there not followed; kind MISSING when there is none.
FileStatus status_at_or_stop(const Place& place, MessageNumber on_failure,
                             const std::string& named_as);

// Status of the directory that holds place.
FileStatus directory_status_or_stop(const Place& place, MessageNumber on_failure,
                                    const std::string& named_as);

// Status of the open file.
FileStatus status_or_stop(const File& file);

// Opens leaf of the directory directory for reading and writing without following a link at it,
// creating it with the permission bits mode (less the umask) when missing (then created is true)
// and leaving its content; on failure stops with on_failure followed by name.
File open_or_create_or_stop(const File& directory, const char* leaf, unsigned mode,
                            MessageNumber on_failure, const std::string& name, bool& created);

// Stops the run for a failed open or look, with the system's reason: a lack of descriptors is said
// as such, whatever the file.
[[noreturn]] void stop_on_failed_open(MessageNumber number, const std::string& name);

// Stops the run for a name that find_place did not follow to a file: a refused link is said as
// such, anything else with the system's reason.
[[noreturn]] void stop_on_unresolved(MessageNumber number, const std::string& name,
                                     platform::Resolution found);

}  // namespace kalmur
