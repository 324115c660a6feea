#pragma once
// Who may see the control file: the terms on which a run uses KALMUR.CTL, since its keys are the
// first bytes of every unit of the input, and the looks that refuse it before anything changes.

#include "index/control_file.h"

namespace kalmur {

// The permission bits that the control file may keep: its owner's, and for group and others no
// more than the input grants them; group bits count only for the input's own group, any other
// group gets no more than everyone else.
unsigned control_mode_allowed(const FileStatus& control, const FileStatus& input);

// Stops the run unless the control file of status may be used: a regular file (or none yet) of
// this one name that is neither the earlier output nor, by any name, the input, that no other user
// put into a shared directory, whose owner may read the input, and that grants no read bit that
// the input lacks unless this caller may take it away. here is the current directory's status.
void refuse_unusable_control_file_or_stop(const FileStatus& status, const FileStatus& here,
                                          const FileStatus& input, const OutputTarget& output);

// The status of the current directory, held as here, where the control file lies.
FileStatus control_directory_status_or_stop(const File& here);

// Looks at KALMUR.CTL of the current directory, held as here, without opening it, and refuses,
// before anything changes, a control file that is the input (the input's status is input), one
// that is the earlier output or where the output would go, one that is a link, a directory or any
// other special file, one that another user put into a shared sticky directory, and one that grants
// a read bit that the input lacks when this caller does not own it.
void check_control_file_or_stop(const File& here, const FileStatus& input,
                                const OutputTarget& output);

}  // namespace kalmur
