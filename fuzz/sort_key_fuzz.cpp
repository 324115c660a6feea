// Sort key builder: a key is at most 55 bytes, terminated inside its field, and holds no CR, LF or
// lower-case ASCII letter, as bytes and in German order; a folded key of one column folds to
// itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "index/sort_key.h"
#include "marker/search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Layout: three length bytes (end marker, field marker, second field marker), the markers, then
  // the unit text.
  if (size < 3) return 0;
  const std::size_t lengths[3] = {data[0] % 5u + 1u, data[1] % 6u, data[2] % 6u};
  const bool use_field = (data[1] & 0x80) == 0;
  const bool use_second = use_field && (data[2] & 0x80) == 0;
  std::size_t at = 3;
  if (size < at + lengths[0] + lengths[1] + lengths[2]) return 0;
  const kalmur::Marker end{data + at, lengths[0]};
  at += lengths[0];
  const kalmur::Marker field{data + at, lengths[1]};
  at += lengths[1];
  const kalmur::Marker second{data + at, lengths[2]};
  at += lengths[2];
  const unsigned char* unit = data + at;
  const std::size_t marker_pos = kalmur::find_marker(unit, size - at, end.bytes, end.length);
  if (marker_pos == 0) return 0;

  const kalmur::KeyMarkers markers{use_field ? &field : nullptr, use_second ? &second : nullptr};
  // The key as bytes, and in German order in each encoding that the fold knows.
  kalmur::DinOrder orders[3];
  orders[0].encoding = kalmur::TextEncoding::CP437;
  orders[1].encoding = kalmur::TextEncoding::CP1252;
  orders[2].encoding = kalmur::TextEncoding::UTF8;
  for (int way = -1; way < 3; ++way) {
    kalmur::DinOrder* din = way < 0 ? nullptr : &orders[way];
    kalmur::IndexRecord record;
    std::memset(&record, 'x', sizeof record);
    const kalmur::KeyColumns columns =
        kalmur::build_sort_key(record, unit, marker_pos, markers, din);
    const void* terminator = std::memchr(record.key, 0, kalmur::KEY_FIELD_SIZE);
    if (terminator == nullptr) std::abort();
    const auto key_length =
        static_cast<std::size_t>(static_cast<const unsigned char*>(terminator) - record.key);
    if (key_length > kalmur::KEY_TEXT_MAX) std::abort();
    for (std::size_t i = 0; i < key_length; ++i) {
      const unsigned char byte = record.key[i];
      if (byte == 0x0D || byte == 0x0A || (byte >= 'a' && byte <= 'z')) std::abort();
    }
    // A folded key of one column folds to itself: German order is a fixed point of the fold (the
    // fill of a missing field is no text).
    if (din != nullptr && !use_second && columns.first_found) {
      unsigned char again[kalmur::KEY_FIELD_SIZE];
      const std::size_t again_length =
          kalmur::fold_din(record.key, key_length, din->encoding, again, kalmur::KEY_TEXT_MAX);
      if (again_length != key_length || std::memcmp(again, record.key, key_length) != 0) {
        std::abort();
      }
    }
  }
  return 0;
}
