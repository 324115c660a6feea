#pragma once
// Input preparation: fixes the data length and makes the data end with the end marker.

#include <cstdint>

#include "io/checked_io.h"
#include "marker/marker.h"

namespace kalmur {

inline constexpr unsigned char CTRL_Z = 0x1A;

// The input as it was before preparation wrote to it.
struct InputBefore {
  std::int64_t size = 0;         // the file's length
  std::int64_t data_length = 0;  // its length less its trailing Ctrl-Z bytes
};

// What preparation will do to the input, looked at without writing: the data it will leave, and
// whether the end marker will be appended.
struct InputPlan {
  FileStatus looked;             // the input's status when it was looked at
  InputBefore before;            // the input as it is
  std::int64_t data_length = 0;  // the data length once prepared
  bool appends = false;          // the data does not end with the end marker
};

// Looks at the input's end as prepare_input does, without writing; looked is the input's status,
// taken right before.
InputPlan plan_input_or_stop(const File& input, const Marker& end_marker, const FileStatus& looked);

// The data length: the input's length less its trailing Ctrl-Z bytes, plus the end marker's length
// when the data did not end with it. The marker is then written behind the data: over the first
// stripped Ctrl-Z bytes, and the rest at the file's end as it is at the moment of writing, so that
// no byte another process appended is overwritten. A failed write is undone (only the bytes this
// run wrote) and stops the run; a file that another process changed since preparation looked at
// it stops the run as changed. An empty end marker is never written. The input's status as
// preparation leaves it is stored in prepared, for the later checks that it stays so, and what it
// was before in before, when given. With plan, the input's end is not read again: an input that
// changed since the plan looked at it stops the run as changed.
std::int64_t prepare_input(const File& input, const Marker& end_marker, FileStatus& prepared,
                           InputBefore* before = nullptr, const InputPlan* plan = nullptr);

}  // namespace kalmur
