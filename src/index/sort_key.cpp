#include "index/sort_key.h"

#include <algorithm>
#include <cstring>

#include "marker/search.h"
#include "marker/upcase.h"

namespace kalmur {
namespace {

inline constexpr unsigned char NOT_FOUND_FILL = 0xFF;
inline constexpr std::size_t FIELD_NOT_FOUND = static_cast<std::size_t>(-1);

// Text start of a field: the first byte after the marker's first match in the search range, or
// FIELD_NOT_FOUND when the marker is not there.
std::size_t field_text_start(const unsigned char* unit, std::size_t search_range,
                             const Marker& marker) {
  const std::size_t found = find_marker(unit, search_range, marker.bytes, marker.length);
  return found == 0 ? FIELD_NOT_FOUND : found - 1 + marker.length;
}

// Copies at most limit bytes of the unit's text from text_start, up to the end marker (the text has
// available bytes in all) and up to the first CR or LF, into key; returns the number copied.
std::size_t copy_key_text(unsigned char* key, const unsigned char* unit, std::size_t text_start,
                          std::size_t available, std::size_t limit) {
  const std::size_t length = text_start > available ? 0 : std::min(available - text_start, limit);
  std::size_t copied = 0;
  while (copied < length) {
    const unsigned char byte = unit[text_start + copied];
    if (byte == 0x0D || byte == 0x0A) break;
    key[copied] = byte;
    ++copied;
  }
  return copied;
}

}  // namespace

void build_sort_key(IndexRecord& record, const unsigned char* unit, std::size_t marker_position,
                    const Marker* field, const Marker* second_field) {
  unsigned char* const key = record.key;
  const std::size_t text_end = marker_position - 1;  // bytes of the unit before its end marker
  std::size_t written = 0;

  const std::size_t text_start =
      field == nullptr ? 0 : field_text_start(unit, marker_position, *field);
  if (text_start == FIELD_NOT_FOUND) {
    std::memset(key, NOT_FOUND_FILL, KEY_TEXT_MAX);
    written = KEY_TEXT_MAX;
  } else {
    written = copy_key_text(key, unit, text_start, text_end, KEY_TEXT_MAX);
  }

  if (second_field != nullptr) {
    if (written < KEY_COLUMN2) std::memset(key + written, ' ', KEY_COLUMN2 - written);
    const std::size_t second_start = field_text_start(unit, marker_position, *second_field);
    if (second_start == FIELD_NOT_FOUND) {
      std::memset(key + KEY_COLUMN2, NOT_FOUND_FILL, KEY_TEXT_MAX - KEY_COLUMN2);
      written = KEY_TEXT_MAX;
    } else {
      written =
          KEY_COLUMN2 + copy_key_text(key + KEY_COLUMN2, unit, second_start, text_end, KEY_COLUMN2);
    }
  }

  key[written] = 0;
  upcase_ascii(key);
}

}  // namespace kalmur
