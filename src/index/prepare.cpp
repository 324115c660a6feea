#include "index/prepare.h"

#include <algorithm>
#include <cstring>

#include "platform/file_io.h"

namespace kalmur {
namespace {

// Trailing Ctrl-Z bytes are not data: DOS editors pad files with them. The end of the file is read
// backwards in small blocks until a byte other than Ctrl-Z turns up.
std::int64_t strip_ctrl_z(File& input, std::int64_t length) {
  unsigned char block[4096];
  while (length > 0) {
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(sizeof block)));
    read_exact(input, length - static_cast<std::int64_t>(count), block, count);
    std::size_t kept = count;
    while (kept > 0 && block[kept - 1] == CTRL_Z) --kept;
    length -= static_cast<std::int64_t>(count - kept);
    if (kept > 0) break;
  }
  return length;
}

bool data_ends_with(File& input, std::int64_t data_length, const Marker& marker) {
  if (marker.length == 0) return true;
  if (data_length < static_cast<std::int64_t>(marker.length)) return false;
  auto* tail = static_cast<unsigned char*>(allocate_or_stop(marker.length));
  read_exact(input, data_length - static_cast<std::int64_t>(marker.length), tail, marker.length);
  const bool equal = std::memcmp(tail, marker.bytes, marker.length) == 0;
  platform::release_block(tail);
  return equal;
}

// Puts the input's end back as it was before a failed append: the stripped Ctrl-Z bytes that the
// marker was to cover, and the old length. Best effort: the run stops with a message either way.
void restore_input_end(File& input, std::int64_t data_length, std::int64_t file_size,
                       std::size_t marker_length) {
  const std::int64_t covered =
      std::min<std::int64_t>(file_size - data_length, static_cast<std::int64_t>(marker_length));
  unsigned char block[4096];
  std::memset(block, CTRL_Z, sizeof block);
  for (std::int64_t done = 0; done < covered;) {
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(covered - done, static_cast<std::int64_t>(sizeof block)));
    if (!platform::write_at(input.stream, data_length + done, block, count)) break;
    done += static_cast<std::int64_t>(count);
  }
  platform::truncate_stream(input.stream, file_size);
}

}  // namespace

std::int64_t prepare_input(File& input, const Marker& end_marker) {
  const std::int64_t file_size = file_length(input);
  std::int64_t data_length = strip_ctrl_z(input, file_size);
  if (!data_ends_with(input, data_length, end_marker)) {
    if (!platform::write_at(input.stream, data_length, end_marker.bytes, end_marker.length) ||
        !platform::flush_stream(input.stream)) {
      restore_input_end(input, data_length, file_size, end_marker.length);
      stop_run(MSG_WRITE_FAILED, input.name);
    }
    data_length += static_cast<std::int64_t>(end_marker.length);
  }
  return data_length;
}

}  // namespace kalmur
