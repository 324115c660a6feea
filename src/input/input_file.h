#pragma once
// The input of a run: its opening, with every refusal before anything changes, and the look again
// that tells whether its name still stands for the file opened.

#include <string>

#include "io/file.h"

namespace kalmur {

// Opens the input, name, that lies in the directory beside: an existing regular file, reached
// through links that this caller may follow, that has a write permission bit, may be opened for
// reading and writing and is no view of the running system (proc, sysfs, ...). Anything else
// (missing, a directory, a FIFO, a device, write-protected, a refused link) stops the run with
// "Datei nicht gefunden" before anything changes. The status of the file opened is stored in
// opened.
File open_input_or_stop(const File& beside, const std::string& name, FileStatus& opened);

// Stops the run as for a changed input unless the input's name, followed from beside as
// open_input_or_stop follows it, still stands for the file whose status is opened: a file saved
// over the name, or a link changed, means that the data sorted is no longer the input.
void check_input_still_named_or_stop(const File& beside, const File& input,
                                     const FileStatus& opened);

}  // namespace kalmur
