#pragma once
// The output file: where it goes, and the unfinished output that grows beside it under a temporary
// name until it is complete and put in place. A stop or a signal removes the unfinished output, so
// a run that does not complete leaves any earlier output as it was and nothing of its own behind.

#include <string>

#include "io/checked_file.h"

namespace kalmur {

// Where the output goes.
struct OutputTarget {
  std::string name;    // the output name, as messages give it
  std::string path;    // the name, or where its chain of symbolic links ends
  FileStatus earlier;  // the file at path now; kind MISSING when there is none
};

// Follows the links under name once and looks at what is there: a regular file that has a write
// permission bit, or nothing. Anything else (a directory, a device, a write-protected file, a chain
// of links that cannot be followed) stops the run with "Ausgabedatei kann nicht angelegt werden".
OutputTarget find_output_target_or_stop(const std::string& name);

// The unfinished output, the one owner of the new file; its temporary name is known to the stop
// path and to the signal handler from the moment the file exists. Move-only through File.
struct OutputFile {
  File file;
};

// Creates the unfinished output in the target's directory, with the earlier output's owner, group
// and permission bits (or those of any new file when there is none).
OutputFile create_unfinished_output(const OutputTarget& target);

// Closes the complete output and renames it onto the target's path, replacing the earlier output.
void put_output_in_place(OutputFile& output, const OutputTarget& target);

// Removes the unfinished output, if there is one. Safe inside a signal handler.
void discard_unfinished_output();

}  // namespace kalmur
