#include "input/scan.h"

#include <algorithm>
#include <limits>

#include "index/sort_key.h"
#include "input/file_search.h"
#include "input/size_hint.h"
#include "io/progress.h"
#include "marker/search.h"

namespace kalmur {
namespace {

// The markers that the scan searches for, where the records go, and what it found so far.
struct ScanState {
  const Marker& end;
  KeyMarkers key;
  const RecordSink& sink;
  DinOrder* din;         // German order, or nullptr
  IndexRecord record{};  // the last unit's record
  ScanResult result;
};

// Reads the data's bytes [offset, offset + length) into buffer: from the input, and where the run
// has yet to append the end marker, the marker's own bytes behind the input's data.
void read_data_or_stop(const File& input, std::int64_t offset, unsigned char* buffer,
                       std::size_t length, const ScanLimits& limits, const Marker& end_marker) {
  std::size_t from_file = length;
  const std::int64_t file_data_end = limits.before.data_length;
  if (limits.append_pending) {
    from_file = offset >= file_data_end
                    ? 0
                    : static_cast<std::size_t>(std::min<std::int64_t>(
                          static_cast<std::int64_t>(length), file_data_end - offset));
  }
  if (from_file > 0) read_exact_or_stop(input, offset, buffer, from_file, MSG_INPUT_CHANGED);
  for (std::size_t i = from_file; i < length; ++i) {
    buffer[i] = end_marker.bytes[offset + static_cast<std::int64_t>(i) - file_data_end];
  }
}

// Notes which key columns of the unit just keyed found their field marker.
void note_columns(ScanState& scan, const KeyColumns& columns) {
  if (scan.key.field != nullptr && columns.first_found) scan.result.field_found = true;
  if (columns.second_found) scan.result.second_field_found = true;
}

// Records the unit that follows the one recorded before and ends at unit_end.
void record_unit(ScanState& scan, std::int64_t unit_end) {
  IndexRecord& record = scan.record;
  record.start_offset = record.end_offset;
  record.end_offset = static_cast<std::int32_t>(unit_end);
  scan.sink.take(scan.sink.context, record);
  add_range(scan.result.covered, record.start_offset, record.end_offset);
  if (scan.result.unit_count == 0) scan.result.first_unit_end = record.end_offset;
  ++scan.result.unit_count;
}

// Records every unit that ends within the window's first window_fill bytes, the window holding
// the data from window_start on, until the unit count reaches most; returns where the units
// recorded end in the window (0 for none).
std::size_t record_window_units(const unsigned char* window, std::size_t window_fill,
                                std::int64_t window_start, ScanState& scan, std::uint32_t most) {
  std::size_t unit_pos = 0;
  while (scan.result.unit_count < most) {
    const std::size_t marker_pos =
        find_marker(window + unit_pos, window_fill - unit_pos, scan.end.bytes, scan.end.length);
    if (marker_pos == 0) break;
    note_columns(scan,
                 build_sort_key(scan.record, window + unit_pos, marker_pos, scan.key, scan.din));
    unit_pos += marker_pos - 1 + scan.end.length;
    record_unit(scan, window_start + static_cast<std::int64_t>(unit_pos));
  }
  return unit_pos;
}

// Bytes of a column's text that a key in German order may take: UTF-8 folds up to four bytes into
// one.
inline constexpr std::size_t KEY_TEXT_READ = 4 * KEY_TEXT_MAX;

// The text of one key column of a unit that no window holds whole: the unit starts at unit_start
// and its end marker at 1-based position marker_position; field is the column's field marker, or
// nullptr for the unit's first line. The bytes that the key may take go into text: KEY_TEXT_MAX of
// them, or with folding all of text.
KeyText long_unit_key_text(const File& input, std::int64_t unit_start, std::int64_t marker_position,
                           const Marker* field, unsigned char (&text)[KEY_TEXT_READ], bool folding,
                           unsigned char* window, std::size_t window_size) {
  const std::int64_t text_end = marker_position - 1;  // bytes of the unit before its end marker
  std::int64_t text_start = 0;
  if (field != nullptr) {
    const std::int64_t found = find_in_input_or_stop(
        input, unit_start, unit_start + marker_position, *field, window, window_size);
    if (found < 0) return KeyText{};
    text_start = found - unit_start + static_cast<std::int64_t>(field->length);
  }
  const std::int64_t available = text_start > text_end ? 0 : text_end - text_start;
  const std::size_t most = folding ? KEY_TEXT_READ : KEY_TEXT_MAX;
  const auto length =
      static_cast<std::size_t>(std::min<std::int64_t>(available, static_cast<std::int64_t>(most)));
  read_exact_or_stop(input, unit_start + text_start, text, length, MSG_INPUT_CHANGED);
  return KeyText{text, length, true};
}

// The key of a unit that no window holds whole, built from its column texts as build_sort_key
// builds it from a unit in memory.
KeyColumns build_long_unit_key(IndexRecord& record, const File& input, std::int64_t unit_start,
                               std::int64_t marker_position, const KeyMarkers& key, DinOrder* din,
                               unsigned char* window, std::size_t window_size) {
  const bool folding = din != nullptr;
  unsigned char first_text[KEY_TEXT_READ];
  const KeyText first = long_unit_key_text(input, unit_start, marker_position, key.field,
                                           first_text, folding, window, window_size);
  if (key.second == nullptr) return compose_sort_key(record, first, nullptr, din);
  unsigned char second_text[KEY_TEXT_READ];
  const KeyText second = long_unit_key_text(input, unit_start, marker_position, key.second,
                                            second_text, folding, window, window_size);
  return compose_sort_key(record, first, &second, din);
}

// Where the scan ends: where its units end, and whether data lies behind them in no unit.
void note_scan_end(ScanState& scan, std::int64_t data_length, const Marker& end_marker) {
  ScanResult& result = scan.result;
  result.units_end = scan.record.end_offset;
  const auto left_over = static_cast<std::uint64_t>(data_length - result.units_end);
  result.data_left_out = left_over > 0 && left_over >= end_marker.length;
}

// Reads the whole data into window (data_length bytes) in pieces of WHOLE_DATA_PIECE, showing
// how far the reading is, and records its units as one window: it holds every unit.
void scan_whole_data(ScanState& scan, const File& input, std::int64_t data_length,
                     unsigned char* window, const ScanLimits& limits, const Marker& end_marker) {
  const auto length = static_cast<std::size_t>(data_length);
  for (std::size_t read = 0; read < length;) {
    show_progress(ProgressPhase::READING, read, length);
    const std::size_t piece = std::min(length - read, WHOLE_DATA_PIECE);
    read_data_or_stop(input, static_cast<std::int64_t>(read), window + read, piece, limits,
                      end_marker);
    read += piece;
  }
  record_window_units(window, length, 0, scan, std::numeric_limits<std::uint32_t>::max());
  note_scan_end(scan, data_length, end_marker);
}

}  // namespace

std::size_t scan_window_size(const Marker& end_marker, const KeyMarkers& key_markers,
                             bool beyond_limits) {
  if (!beyond_limits) return WINDOW_SIZE;
  std::size_t longest_marker = end_marker.length;
  if (key_markers.field != nullptr) {
    longest_marker = std::max(longest_marker, key_markers.field->length);
  }
  if (key_markers.second != nullptr) {
    longest_marker = std::max(longest_marker, key_markers.second->length);
  }
  // Room for the longest marker besides the window's own bytes: every search steps forward.
  return BEYOND_LIMITS_WINDOW_SIZE + longest_marker;
}

ScanResult scan_units(const File& input, std::int64_t data_length, const Marker& end_marker,
                      const KeyMarkers& key_markers, unsigned char* window, const RecordSink& sink,
                      const ScanLimits& limits) {
  ScanState scan{end_marker, key_markers, sink, limits.din, {}, {}};
  const bool beyond = limits.beyond_limits;
  // Beyond the limits an empty end marker is never found: no unit, and all data is left out.
  // Within them the window's rule decides, as for any marker that does not occur.
  if (beyond && end_marker.length == 0) {
    scan.result.data_left_out = data_length > 0;
    return scan.result;
  }
  // The size was checked before preparation; an input that grew past it since has been changed.
  if (beyond && data_length > MAX_DATA_LENGTH) {
    stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
  }
  if (limits.whole_data_window) {
    scan_whole_data(scan, input, data_length, window, limits, end_marker);
    return scan.result;
  }
  const std::size_t window_size = scan_window_size(end_marker, key_markers, beyond);
  const auto full = static_cast<std::int64_t>(window_size);
  // Within the limits every recorded offset lies below MAX_UNITS * WINDOW_SIZE, so 32 bits hold
  // it; beyond them the data's size does.
  const std::uint32_t most = beyond ? std::numeric_limits<std::uint32_t>::max() : MAX_UNITS;
  std::int64_t window_start = 0;
  for (;;) {
    // The last window holds the rest of the data; every other one is full.
    const bool last_window = window_start + full >= data_length;
    const std::size_t window_fill =
        last_window ? static_cast<std::size_t>(data_length - window_start) : window_size;
    show_progress(ProgressPhase::READING, static_cast<std::uint64_t>(window_start),
                  static_cast<std::uint64_t>(data_length));
    read_data_or_stop(input, window_start, window, window_fill, limits, end_marker);

    const std::size_t unit_pos = record_window_units(window, window_fill, window_start, scan, most);
    if (scan.result.unit_count >= most) {
      scan.result.unit_limit_reached = true;
      break;
    }
    if (last_window || (limits.first_window_only && unit_pos > 0)) break;
    // The next window starts at the pending unit, so that a window holds whole units.
    if (unit_pos > 0) {
      window_start += static_cast<std::int64_t>(unit_pos);
      continue;
    }
    // A full window in which no unit ends: within the limits the pending unit does not fit, or no
    // end marker follows.
    if (!beyond) {
      if (limits.heading_pending) say(MSG_SCAN_PHASE);
      print_unit_size_hint_or_stop(input, window_start, limits.before, end_marker);
      stop_run(MSG_UNIT_TOO_LARGE);
    }
    // Beyond them the unit is followed through the windows after it: its end marker begins behind
    // the last start offset that this window tested.
    const std::int64_t unit_start = window_start;
    const std::int64_t marker_start = find_in_input_or_stop(
        input, unit_start + full - static_cast<std::int64_t>(end_marker.length) + 1, data_length,
        end_marker, window, window_size);
    // The data ends with the end marker: only a changed input lacks one.
    if (marker_start < 0) stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
    note_columns(scan,
                 build_long_unit_key(scan.record, input, unit_start, marker_start - unit_start + 1,
                                     key_markers, scan.din, window, window_size));
    window_start = marker_start + static_cast<std::int64_t>(end_marker.length);
    record_unit(scan, window_start);
    // A look at the first window's keys takes the first unit's, where no window holds it whole.
    if (limits.first_window_only) break;
  }
  note_scan_end(scan, data_length, end_marker);
  return scan.result;
}

}  // namespace kalmur
