#include "index/sort_key.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "marker/search.h"
#include "marker/upcase.h"

namespace kalmur {
namespace {

inline constexpr unsigned char NOT_FOUND_FILL = 0xFF;

// The column text that starts after the field marker's first match in the first search_range
// bytes of the unit, text_end of which stand before the end marker.
KeyText field_text(const unsigned char* unit, std::size_t search_range, std::size_t text_end,
                   const Marker& marker) {
  const std::size_t found = find_marker(unit, search_range, marker.bytes, marker.length);
  if (found == 0) return KeyText{};
  const std::size_t text_start = found - 1 + marker.length;
  return KeyText{unit + text_start, text_start > text_end ? 0 : text_end - text_start, true};
}

inline constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101;
inline constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;

// The high bit of every byte of word that is a CR or an LF, exact up to the first of them: a
// byte's test for zero after the XOR with CR (or LF) may also mark bytes behind a true one, never
// before it, so the lowest bit set is the first line end.
constexpr std::uint64_t line_end_bytes(std::uint64_t word) {
  const std::uint64_t cr = word ^ (EVERY_BYTE * 0x0D);
  const std::uint64_t lf = word ^ (EVERY_BYTE * 0x0A);
  return ((cr - EVERY_BYTE) & ~cr & HIGH_BITS) | ((lf - EVERY_BYTE) & ~lf & HIGH_BITS);
}

// Copies at most limit bytes of text, up to the first CR or LF, into key; returns the number
// copied. The text is searched eight bytes at a time, each word taken with its first byte lowest.
std::size_t copy_key_text(unsigned char* key, const KeyText& text, std::size_t limit) {
  const std::size_t length = text.available < limit ? text.available : limit;
  std::size_t copied = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; copied + 8 <= length; copied += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.bytes + copied, 8);
      const std::uint64_t ends = line_end_bytes(word);
      if (ends != 0) {
        const auto before = static_cast<std::size_t>(std::countr_zero(ends) / 8);
        std::memcpy(key + copied, &word, before);
        return copied + before;
      }
      std::memcpy(key + copied, &word, 8);
    }
  }
  while (copied < length) {
    const unsigned char byte = text.bytes[copied];
    if (byte == 0x0D || byte == 0x0A) break;
    key[copied] = byte;
    ++copied;
  }
  return copied;
}

}  // namespace

KeyColumns compose_sort_key(IndexRecord& record, const KeyText& first, const KeyText* second,
                            DinOrder* din) {
  if (din != nullptr && din->guessing) {
    if (first.found) note_for_guess(first.bytes, first.available, din->guess);
    if (second != nullptr && second->found) {
      note_for_guess(second->bytes, second->available, din->guess);
    }
  }
  const bool folding = din != nullptr && !din->guessing;
  // A column's text, copied as it is or folded to German order, in at most limit bytes.
  const auto column = [&](unsigned char* at, const KeyText& text, std::size_t limit) {
    return folding ? fold_din(text.bytes, text.available, din->encoding, at, limit)
                   : copy_key_text(at, text, limit);
  };
  unsigned char* const key = record.key;
  std::size_t written = 0;
  if (!first.found) {
    std::memset(key, NOT_FOUND_FILL, KEY_TEXT_MAX);
    written = KEY_TEXT_MAX;
  } else {
    // Folded, the first of two columns is cut at the second's start, before a folded character
    // that would cross it.
    written = column(key, first, folding && second != nullptr ? KEY_COLUMN2 : KEY_TEXT_MAX);
  }

  if (second != nullptr) {
    if (written < KEY_COLUMN2) std::memset(key + written, ' ', KEY_COLUMN2 - written);
    if (!second->found) {
      std::memset(key + KEY_COLUMN2, NOT_FOUND_FILL, KEY_TEXT_MAX - KEY_COLUMN2);
      written = KEY_TEXT_MAX;
    } else {
      written = KEY_COLUMN2 + column(key + KEY_COLUMN2, *second, KEY_COLUMN2);
    }
  }

  key[written] = 0;
  upcase_ascii_in_field(key, KEY_FIELD_SIZE);
  return KeyColumns{first.found, second != nullptr && second->found};
}

KeyColumns build_sort_key(IndexRecord& record, const unsigned char* unit,
                          std::size_t marker_position, const KeyMarkers& markers, DinOrder* din) {
  const std::size_t text_end = marker_position - 1;  // bytes of the unit before its end marker
  const KeyText first = markers.field == nullptr
                            ? KeyText{unit, text_end, true}
                            : field_text(unit, marker_position, text_end, *markers.field);
  if (markers.second == nullptr) return compose_sort_key(record, first, nullptr, din);
  const KeyText second = field_text(unit, marker_position, text_end, *markers.second);
  return compose_sort_key(record, first, &second, din);
}

}  // namespace kalmur
