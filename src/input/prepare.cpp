#include "input/prepare.h"

#include <algorithm>
#include <cstring>

#include "io/resources.h"

namespace kalmur {
namespace {

// Trailing Ctrl-Z bytes are not data: DOS editors pad files with them. The end of the file is read
// backwards in small blocks until a byte other than Ctrl-Z turns up.
std::int64_t strip_ctrl_z(const File& input, std::int64_t length) {
  unsigned char block[4096];
  while (length > 0) {
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(sizeof block)));
    read_exact_or_stop(input, length - static_cast<std::int64_t>(count), block, count,
                       MSG_INPUT_CHANGED);
    std::size_t kept = count;
    while (kept > 0 && block[kept - 1] == CTRL_Z) --kept;
    length -= static_cast<std::int64_t>(count - kept);
    if (kept > 0) break;
  }
  return length;
}

bool data_ends_with(const File& input, std::int64_t data_length, const Marker& marker) {
  if (marker.length == 0) return true;
  if (data_length < static_cast<std::int64_t>(marker.length)) return false;
  auto* tail = static_cast<unsigned char*>(allocate_or_stop(marker.length));
  read_exact_or_stop(input, data_length - static_cast<std::int64_t>(marker.length), tail,
                     marker.length, MSG_INPUT_CHANGED);
  const bool equal = std::memcmp(tail, marker.bytes, marker.length) == 0;
  release_block(tail);
  return equal;
}

// What the writing of the marker did to the file.
struct MarkerWrite {
  std::int64_t data_length = 0;  // where the marker's first byte went
  std::size_t covered = 0;       // bytes written over Ctrl-Z padding at data_length
  std::int64_t appended_at = 0;  // where the rest went, at the file's end
  std::size_t appended = 0;      // bytes of the rest that went out
};

// Takes back what the attempt wrote: the Ctrl-Z bytes it covered, and its appended bytes while they
// are still the file's end. Bytes another process appended after them stay. Best effort: the run
// stops with a message either way.
void undo_marker_write(const File& input, const MarkerWrite& write) {
  FileStatus now;
  if (write.appended > 0 && write.appended_at >= 0 && try_status(input, now) &&
      now.size == write.appended_at + static_cast<std::int64_t>(write.appended)) {
    try_truncate(input, write.appended_at);
  }
  unsigned char padding[4096];
  std::memset(padding, CTRL_Z, sizeof padding);
  for (std::size_t done = 0; done < write.covered;) {
    const std::size_t count = std::min(write.covered - done, sizeof padding);
    if (!try_write_at(input, write.data_length + static_cast<std::int64_t>(done), padding, count)) {
      break;
    }
    done += count;
  }
}

}  // namespace

InputPlan plan_input_or_stop(const File& input, const Marker& end_marker,
                             const FileStatus& looked) {
  InputPlan plan;
  plan.looked = looked;
  const std::int64_t data_length = strip_ctrl_z(input, plan.looked.size);
  plan.before = InputBefore{plan.looked.size, data_length};
  plan.appends = !data_ends_with(input, data_length, end_marker);
  plan.data_length =
      data_length + (plan.appends ? static_cast<std::int64_t>(end_marker.length) : 0);
  return plan;
}

std::int64_t prepare_input(const File& input, const Marker& end_marker, FileStatus& prepared,
                           InputBefore* before, const InputPlan* plan) {
  const FileStatus looked = status_or_stop(input);
  const std::int64_t file_size = looked.size;
  MarkerWrite write;
  bool ends_with_marker = false;
  if (plan != nullptr) {
    // What the plan saw must still hold: the data it describes is the data that was scanned.
    if (!same_file(looked, plan->looked) || !platform::unchanged(looked, plan->looked)) {
      stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
    }
    write.data_length = plan->before.data_length;
    ends_with_marker = !plan->appends;
  } else {
    write.data_length = strip_ctrl_z(input, file_size);
    ends_with_marker = data_ends_with(input, write.data_length, end_marker);
  }
  if (before != nullptr) *before = InputBefore{file_size, write.data_length};
  if (ends_with_marker) {
    // Nothing written: the file must still be the one looked at.
    prepared = status_or_stop(input);
    if (!platform::unchanged(prepared, looked))
      stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
    return write.data_length;
  }

  write.covered = static_cast<std::size_t>(std::min<std::int64_t>(
      file_size - write.data_length, static_cast<std::int64_t>(end_marker.length)));
  const std::size_t rest = end_marker.length - write.covered;
  write.appended_at = file_size;
  // A rewrite since the look would get a marker it may not need: the look must still hold.
  if (!platform::unchanged(status_or_stop(input), looked))
    stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
  // A signal now would leave half a marker behind: it waits until the append is whole or undone.
  block_stop_signals();
  bool written =
      write.covered == 0 || try_write_at(input, write.data_length, end_marker.bytes, write.covered);
  if (written && rest > 0) {
    written = try_append_at_end(input, end_marker.bytes + write.covered, rest, write.appended_at,
                                write.appended);
  }
  if (!written) {
    const StopReason reason = system_reason();
    undo_marker_write(input, write);
    stop_run(MSG_WRITE_FAILED, input.name, reason);
  }
  // Another process wrote to the file between the look at its end and this write: the data may
  // have ended with the marker by then, and padding written over may have become data. The padding
  // is put back; bytes at the end are not taken back, as the other process's bytes may follow them.
  if (!try_status(input, prepared)) {
    const StopReason reason = system_reason();
    undo_marker_write(input, write);
    stop_run(MSG_READ_FAILED, input.name, reason);
  }
  const bool grew_before_append = rest > 0 && write.appended_at != file_size;
  // The append moves the size and the times, but no mode, owner or name count: a change of those
  // since the look is another process's.
  const bool status_changed = prepared.mode != looked.mode || prepared.owner != looked.owner ||
                              prepared.group != looked.group || prepared.links != looked.links;
  const std::int64_t expected_size =
      rest > 0 ? write.appended_at + static_cast<std::int64_t>(rest) : file_size;
  if (grew_before_append || prepared.size != expected_size || status_changed) {
    // Behind a whole marker (appended right at the padding's end) the padding stays covered.
    if (grew_before_append || rest == 0) {
      write.appended = 0;
      undo_marker_write(input, write);
    }
    stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
  }
  unblock_stop_signals();
  return rest > 0 ? expected_size
                  : write.data_length + static_cast<std::int64_t>(end_marker.length);
}

}  // namespace kalmur
