#pragma once
// The control file while a run rewrites it in place. A run does not empty an earlier control file
// before it writes its records: overwriting the earlier pages costs less than giving them back and
// taking new ones, and ext4 writes a file that was cut to length 0 and written again to the disk as
// it is closed. Until the run has cut the file to its own records, every stop, a stop signal
// included, cuts it to the records written by then, so that it holds what it would have held had
// the run emptied it first: none of the earlier run's records.

#include <cstdint>

#include "io/checked_io.h"

namespace kalmur {

// From now on a stop cuts the control file (one descriptor of it: control) to the bytes that
// note_control_written has reported, 0 at first; the file's earlier bytes reach earlier_length.
void begin_control_rewrite(const File& control, std::int64_t earlier_length);

// The run's records now reach end bytes into the control file, written from the first on.
void note_control_written(std::int64_t end);

// Cuts the control file to length bytes where the earlier bytes reach beyond them, and ends what
// begin_control_rewrite began: a stop leaves the file as it then is.
void finish_control_rewrite_or_stop(const File& control, std::int64_t length);

// Cuts the control file that is being rewritten to the bytes written so far, if one is. Safe inside
// a signal handler; a failure leaves the file as it is.
void cut_rewritten_control_file();

}  // namespace kalmur
