#include "index/scan.h"

#include "index/sort_key.h"
#include "marker/search.h"

namespace kalmur {

std::uint32_t scan_units(const File& input, std::int64_t data_length, const Marker& end_marker,
                         const Marker* field, const Marker* second_field, unsigned char* window,
                         ControlFile& control, std::int64_t& units_end) {
  IndexRecord record{};
  units_end = 0;
  std::uint32_t unit_count = 0;
  std::int64_t window_start = 0;
  for (;;) {
    // The last window holds the rest of the data; every other one is full.
    const bool last_window = window_start + WINDOW_SIZE >= data_length;
    const std::size_t window_fill =
        last_window ? static_cast<std::size_t>(data_length - window_start) : WINDOW_SIZE;
    read_exact(input, window_start, window, window_fill, MSG_INPUT_CHANGED);

    std::size_t unit_pos = 0;
    for (;;) {
      const std::size_t marker_pos = find_marker(window + unit_pos, window_fill - unit_pos,
                                                 end_marker.bytes, end_marker.length);
      if (marker_pos == 0) break;
      build_sort_key(record, window + unit_pos, marker_pos, field, second_field);
      unit_pos += marker_pos - 1 + end_marker.length;
      // Every recorded offset lies below MAX_UNITS * WINDOW_SIZE, so 32 bits hold it.
      record.start_offset = record.end_offset;
      record.end_offset =
          static_cast<std::int32_t>(window_start + static_cast<std::int64_t>(unit_pos));
      write_index_record(control, unit_count, record);
      ++unit_count;
      units_end = record.end_offset;
      if (unit_count >= MAX_UNITS) {
        flush_index_records(control);
        print_message(MSG_UNIT_LIMIT);
        return unit_count;
      }
    }
    if (last_window) {
      flush_index_records(control);
      return unit_count;
    }
    // A full window in which no unit ends: the pending unit does not fit, or no end marker follows.
    if (unit_pos == 0) {
      flush_index_records(control);
      stop_run(MSG_UNIT_TOO_LARGE);
    }
    // The next window starts at the pending unit, so no unit is ever split between two windows.
    window_start += static_cast<std::int64_t>(unit_pos);
  }
}

}  // namespace kalmur
