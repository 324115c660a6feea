#include "index/scan.h"

#include <algorithm>
#include <limits>

#include "index/file_search.h"
#include "index/size_hint.h"
#include "index/sort_key.h"
#include "marker/search.h"

namespace kalmur {
namespace {

// The markers that the scan searches for, and where the records go.
struct ScanMarkers {
  const Marker& end;
  KeyMarkers key;
  RecordSink sink;
};

// Records the unit that follows the one recorded before and ends at unit_end, as record number.
void record_unit(ControlFile& control, const RecordSink& sink, IndexRecord& record,
                 std::int64_t unit_end, std::uint32_t number) {
  record.start_offset = record.end_offset;
  record.end_offset = static_cast<std::int32_t>(unit_end);
  if (sink.take != nullptr) {
    sink.take(sink.context, record);
  } else {
    write_index_record(control, number, record);
  }
  add_range(control.scanned, record.start_offset, record.end_offset);
  if (number == 0) control.first_unit_end = record.end_offset;
}

// Records every unit that ends within the window's first window_fill bytes, the window holding
// the data from window_start on, until unit_count reaches most; returns where the units recorded
// end in the window (0 for none).
std::size_t record_window_units(const unsigned char* window, std::size_t window_fill,
                                std::int64_t window_start, const ScanMarkers& markers,
                                ControlFile& control, IndexRecord& record,
                                std::uint32_t& unit_count, std::uint32_t most) {
  std::size_t unit_pos = 0;
  while (unit_count < most) {
    const std::size_t marker_pos = find_marker(window + unit_pos, window_fill - unit_pos,
                                               markers.end.bytes, markers.end.length);
    if (marker_pos == 0) break;
    build_sort_key(record, window + unit_pos, marker_pos, markers.key);
    unit_pos += marker_pos - 1 + markers.end.length;
    record_unit(control, markers.sink, record, window_start + static_cast<std::int64_t>(unit_pos),
                unit_count);
    ++unit_count;
  }
  return unit_pos;
}

std::uint32_t scan_within_limits(const File& input, std::int64_t data_length,
                                 const ScanMarkers& markers, unsigned char* window,
                                 ControlFile& control, std::int64_t& units_end,
                                 const InputBefore& before) {
  const Marker& end_marker = markers.end;
  IndexRecord record{};
  std::uint32_t unit_count = 0;
  std::int64_t window_start = 0;
  for (;;) {
    // The last window holds the rest of the data; every other one is full.
    const bool last_window = window_start + WINDOW_SIZE >= data_length;
    const std::size_t window_fill =
        last_window ? static_cast<std::size_t>(data_length - window_start) : WINDOW_SIZE;
    read_exact_or_stop(input, window_start, window, window_fill, MSG_INPUT_CHANGED);

    // Every recorded offset lies below MAX_UNITS * WINDOW_SIZE, so 32 bits hold it.
    const std::size_t unit_pos = record_window_units(window, window_fill, window_start, markers,
                                                     control, record, unit_count, MAX_UNITS);
    if (unit_count > 0) units_end = record.end_offset;
    if (unit_count >= MAX_UNITS) {
      flush_index_records(control);
      say(MSG_UNIT_LIMIT);
      say(MSG_HINT_UNIT_COUNT);
      return unit_count;
    }
    if (last_window) {
      flush_index_records(control);
      return unit_count;
    }
    // A full window in which no unit ends: the pending unit does not fit, or no end marker follows.
    if (unit_pos == 0) {
      flush_index_records(control);
      print_unit_size_hint(input, window_start, before, end_marker);
      stop_run(MSG_UNIT_TOO_LARGE);
    }
    // The next window starts at the pending unit, so no unit is ever split between two windows.
    window_start += static_cast<std::int64_t>(unit_pos);
  }
}

// The text of one key column of a unit that no window holds whole: the unit starts at unit_start
// and its end marker at 1-based position marker_position; field is the column's field marker, or
// nullptr for the unit's first line. The bytes that the key may take go into text.
KeyText long_unit_key_text(const File& input, std::int64_t unit_start, std::int64_t marker_position,
                           const Marker* field, unsigned char (&text)[KEY_TEXT_MAX],
                           unsigned char* window, std::size_t window_size) {
  const std::int64_t text_end = marker_position - 1;  // bytes of the unit before its end marker
  std::int64_t text_start = 0;
  if (field != nullptr) {
    const std::int64_t found =
        find_in_input(input, unit_start, unit_start + marker_position, *field, window, window_size);
    if (found < 0) return KeyText{};
    text_start = found - unit_start + static_cast<std::int64_t>(field->length);
  }
  const std::int64_t available = text_start > text_end ? 0 : text_end - text_start;
  const auto length = static_cast<std::size_t>(
      std::min<std::int64_t>(available, static_cast<std::int64_t>(KEY_TEXT_MAX)));
  read_exact_or_stop(input, unit_start + text_start, text, length, MSG_INPUT_CHANGED);
  return KeyText{text, static_cast<std::size_t>(available), true};
}

// The key of a unit that no window holds whole, built from its column texts as build_sort_key
// builds it from a unit in memory.
void build_long_unit_key(IndexRecord& record, const File& input, std::int64_t unit_start,
                         std::int64_t marker_position, const ScanMarkers& markers,
                         unsigned char* window, std::size_t window_size) {
  unsigned char first_text[KEY_TEXT_MAX];
  const KeyText first = long_unit_key_text(input, unit_start, marker_position, markers.key.field,
                                           first_text, window, window_size);
  if (markers.key.second == nullptr) {
    compose_sort_key(record, first, nullptr);
    return;
  }
  unsigned char second_text[KEY_TEXT_MAX];
  const KeyText second = long_unit_key_text(input, unit_start, marker_position, markers.key.second,
                                            second_text, window, window_size);
  compose_sort_key(record, first, &second);
}

// Beyond the limits: units of any length and any number of them. A unit that a full window holds
// no end of is followed through the windows after it.
std::uint32_t scan_beyond_limits(const File& input, std::int64_t data_length,
                                 const ScanMarkers& markers, unsigned char* window,
                                 ControlFile& control, std::int64_t& units_end) {
  const Marker& end_marker = markers.end;
  // An empty end marker is never found: no unit, whatever the data.
  if (end_marker.length == 0) return 0;
  // The size was checked before preparation; an input that grew past it since has been changed.
  if (data_length > MAX_DATA_LENGTH) {
    stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
  }
  const std::size_t window_size = scan_window_size(end_marker, markers.key, true);
  const auto full = static_cast<std::int64_t>(window_size);

  IndexRecord record{};
  std::uint32_t unit_count = 0;
  std::int64_t window_start = 0;
  for (;;) {
    const bool last_window = window_start + full >= data_length;
    const std::size_t window_fill =
        last_window ? static_cast<std::size_t>(data_length - window_start) : window_size;
    read_exact_or_stop(input, window_start, window, window_fill, MSG_INPUT_CHANGED);

    const std::size_t unit_pos =
        record_window_units(window, window_fill, window_start, markers, control, record, unit_count,
                            std::numeric_limits<std::uint32_t>::max());
    if (last_window) break;
    if (unit_pos > 0) {
      window_start += static_cast<std::int64_t>(unit_pos);
      continue;
    }
    // The pending unit fills the whole window: its end marker begins behind the last start offset
    // that this window tested.
    const std::int64_t unit_start = window_start;
    const std::int64_t marker_start =
        find_in_input(input, unit_start + full - static_cast<std::int64_t>(end_marker.length) + 1,
                      data_length, end_marker, window, window_size);
    // The data ends with the end marker: only a changed input lacks one.
    if (marker_start < 0) stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
    build_long_unit_key(record, input, unit_start, marker_start - unit_start + 1, markers, window,
                        window_size);
    window_start = marker_start + static_cast<std::int64_t>(end_marker.length);
    record_unit(control, markers.sink, record, window_start, unit_count);
    ++unit_count;
  }
  units_end = record.end_offset;
  return unit_count;
}

}  // namespace

std::size_t scan_window_size(const Marker& end_marker, const KeyMarkers& key_markers, bool lifted) {
  if (!lifted) return WINDOW_SIZE;
  std::size_t longest_marker = end_marker.length;
  if (key_markers.field != nullptr) {
    longest_marker = std::max(longest_marker, key_markers.field->length);
  }
  if (key_markers.second != nullptr) {
    longest_marker = std::max(longest_marker, key_markers.second->length);
  }
  // Room for the longest marker besides the window's own bytes: every search steps forward.
  return LIFTED_WINDOW_SIZE + longest_marker;
}

std::uint32_t scan_units(const File& input, std::int64_t data_length, const Marker& end_marker,
                         const KeyMarkers& key_markers, unsigned char* window, ControlFile& control,
                         std::int64_t& units_end, const ScanLimits& limits) {
  units_end = 0;
  control.scanned = RangeSum{};
  control.first_unit_end = 0;
  const ScanMarkers markers{end_marker, key_markers, limits.lifted ? limits.sink : RecordSink{}};
  const std::uint32_t unit_count =
      limits.lifted ? scan_beyond_limits(input, data_length, markers, window, control, units_end)
                    : scan_within_limits(input, data_length, markers, window, control, units_end,
                                         limits.before);
  flush_index_records(control);
  return unit_count;
}

}  // namespace kalmur
