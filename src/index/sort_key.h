#pragma once
// The sort key builder: a unit's key from its own text.

#include <cstddef>

#include "index/din_order.h"
#include "index/index_record.h"
#include "marker/marker.h"

namespace kalmur {

// Width of the first key column and first byte of the second.
inline constexpr std::size_t KEY_COLUMN2 = 27;

// Which key columns found their field marker in a unit (a column without field marker always
// does), and so hold text of the unit rather than the fill of a missing field.
struct KeyColumns {
  bool first_found = false;
  bool second_found = false;
};

// Fills record.key for the unit starting at unit, whose end marker begins at 1-based position
// marker_position. Without field marker (markers.field nullptr) the key is the unit's first line;
// with it, the rest of the line after the marker's first match in the first marker_position bytes;
// with markers.second as well, two columns: the first text in bytes 0 to 26 (cut, or filled with
// spaces), the second from byte 27. A column whose marker is not found is filled with 0xFF. The key
// ends at the first CR or LF, holds at most 55 bytes, is zero-terminated and has its ASCII letters
// in capitals. With din, the columns' texts are folded to German order (each column cut before a
// folded character that does not fit), or, while din guesses, looked at for the guess. Returns
// which columns found their marker.
KeyColumns build_sort_key(IndexRecord& record, const unsigned char* unit,
                          std::size_t marker_position, const KeyMarkers& markers,
                          DinOrder* din = nullptr);

// The text that one key column comes from: the unit's bytes from the column's first byte on, of
// which available lie before the end marker (only the first KEY_TEXT_MAX of them are looked at);
// found is false when the column's field marker is not in the unit.
struct KeyText {
  const unsigned char* bytes = nullptr;
  std::size_t available = 0;
  bool found = false;
};

// Fills record.key from the texts of its columns, by the rules of build_sort_key: first alone, or
// with second (nullptr for a key of one column) as the second column. For units that no buffer
// holds whole, whose column texts are gathered one by one. Returns which columns found their
// marker.
KeyColumns compose_sort_key(IndexRecord& record, const KeyText& first, const KeyText* second,
                            DinOrder* din = nullptr);

}  // namespace kalmur
