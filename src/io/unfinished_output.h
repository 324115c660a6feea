#pragma once
// The output file: where it goes, and the unfinished output that grows beside it until it is
// complete and put in place: a file without a name where the system has them (named only for the
// rename), else under a temporary name. A stop or a signal removes the unfinished output, so a run
// that does not complete leaves any earlier output as it was and nothing of its own behind.

#include <string>

#include "io/checked_io.h"

namespace kalmur {

// Where the output goes.
struct OutputTarget {
  std::string name;    // the output name, as messages give it
  Place place;         // where the links under the name end: the file that the output replaces
  FileStatus earlier;  // the file at place now; kind MISSING when there is none
};

// Follows the links under name, whose last element lies in the directory beside, as the kernel
// would for this caller, and looks at what is there: a regular file that has a write permission
// bit and that no other user put into a shared sticky directory, or nothing at a name that is no
// link. Anything else (a directory, a device, a write-protected file, a refused or dangling link,
// a chain of links that cannot be followed) stops the run with "Ausgabedatei kann nicht angelegt
// werden" before anything changes.
OutputTarget find_output_target_or_stop(const File& beside, const std::string& name);

// The unfinished output, the one owner of the new file and of the directory it grows in, held
// open; its temporary name, from the moment it has one, is known to the stop path and to the
// signal handler through discard_unfinished_output. Move-only.
struct UnfinishedOutput {
  File file;
  File directory;
  bool unnamed = false;  // without a name until right before the rename
};

// Creates the unfinished output in the target's directory, with no permission bit that the input
// (status input) lacks: the earlier output's owner, group and permission bits, or those of any new
// file with the input's group.
UnfinishedOutput create_unfinished_output_or_stop(const OutputTarget& target,
                                                  const FileStatus& input);

// Writes the complete output through to the disk, so that after a crash at any moment once it has
// taken its name, the name holds the whole new output: never an empty or partial file. Comes
// before the last looks, so that the time it takes leaves them unaffected.
void flush_unfinished_output_or_stop(UnfinishedOutput& output, const OutputTarget& target);

// Looks at the target again, gives the complete output the owner and mode that the file there now
// calls for, closes it and renames it onto the target's place, replacing the earlier output. An
// earlier output that became a file the output may not replace stops the run and stays as it is.
void put_output_in_place_or_stop(UnfinishedOutput& output, const OutputTarget& target,
                                 const FileStatus& input);

// Removes the unfinished output, if there is one. Safe inside a signal handler.
void discard_unfinished_output();

}  // namespace kalmur
