#include "index/din_order.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kalmur {
namespace {

// The folded forms of the bytes 0x80 to 0xFF of code page 437; empty: the byte stays itself.
constexpr std::string_view CP437_FOLDS[128] = {
    "C", "U",  "E",  "A", "A", "A", "A", "C", "E", "E", "E", "I", "I", "I", "A", "A",  // 80
    "E", "AE", "AE", "O", "O", "O", "U", "U", "Y", "O", "U", "",  "",  "",  "",  "",   // 90
    "A", "I",  "O",  "U", "N", "N", "",  "",  "",  "",  "",  "",  "",  "",  "",  "",   // A0
    "",  "",   "",   "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",   // B0
    "",  "",   "",   "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",   // C0
    "",  "",   "",   "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",   // D0
    "",  "SS", "",   "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",   // E0
    "",  "",   "",   "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",  "",   // F0
};

// The folded forms of the code points U+00C0 to U+00FF (Latin-1), which Windows-1252 holds at the
// same bytes; empty: the character stays itself (×, ÷, Þ, þ).
constexpr std::string_view LATIN1_FOLDS[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",   // C0
    "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "",  "SS",  // D0
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",   // E0
    "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "",  "Y",   // F0
};

// The folded forms of the code points U+0100 to U+017F (Latin Extended-A), by ranges.
struct LatinRange {
  char32_t first;
  char32_t last;
  std::string_view fold;  // empty: the characters stay themselves
};
constexpr LatinRange EXTENDED_A[] = {
    {0x100, 0x105, "A"}, {0x106, 0x10D, "C"}, {0x10E, 0x111, "D"}, {0x112, 0x11B, "E"},
    {0x11C, 0x123, "G"}, {0x124, 0x127, "H"}, {0x128, 0x131, "I"}, {0x132, 0x133, "IJ"},
    {0x134, 0x135, "J"}, {0x136, 0x137, "K"}, {0x138, 0x138, ""},  {0x139, 0x142, "L"},
    {0x143, 0x148, "N"}, {0x149, 0x14B, ""},  {0x14C, 0x151, "O"}, {0x152, 0x153, "OE"},
    {0x154, 0x159, "R"}, {0x15A, 0x161, "S"}, {0x162, 0x167, "T"}, {0x168, 0x173, "U"},
    {0x174, 0x175, "W"}, {0x176, 0x178, "Y"}, {0x179, 0x17E, "Z"}, {0x17F, 0x17F, "S"},
};

// The folded form of code point, or empty where it stays itself.
std::string_view fold_of_code_point(char32_t code) {
  if (code >= 0xC0 && code <= 0xFF) return LATIN1_FOLDS[code - 0xC0];
  if (code == 0x1E9E) return "SS";  // capital sharp s
  for (const LatinRange& range : EXTENDED_A) {
    if (code >= range.first && code <= range.last) return range.fold;
  }
  return {};
}

// The folded forms of the bytes 0x80 to 0x9F of Windows-1252 that hold Latin letters.
std::string_view fold_of_cp1252(unsigned char byte) {
  switch (byte) {
    case 0x8A:
    case 0x9A: return "S";  // Š š
    case 0x8C:
    case 0x9C: return "OE";  // Œ œ
    case 0x8E:
    case 0x9E: return "Z";  // Ž ž
    case 0x9F: return "Y";  // Ÿ
    default: break;
  }
  return byte >= 0xC0 ? LATIN1_FOLDS[byte - 0xC0] : std::string_view{};
}

// The length of the valid UTF-8 character at text[0, length), and its code point; 0 where the
// bytes begin none (or where length cuts it: then cut is set).
std::size_t utf8_character(const unsigned char* text, std::size_t length, char32_t& code,
                           bool& cut) {
  cut = false;
  const unsigned char lead = text[0];
  std::size_t size = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    code = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    code = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    code = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < size; ++i) {
    if (i >= length) {
      cut = true;
      return 0;
    }
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (text[i] & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return size;
}

}  // namespace

std::size_t fold_din(const unsigned char* text, std::size_t length, TextEncoding encoding,
                     unsigned char* out, std::size_t room) {
  std::size_t written = 0;
  std::size_t at = 0;
  while (at < length) {
    const unsigned char byte = text[at];
    if (byte == 0x0D || byte == 0x0A) break;
    std::size_t taken = 1;
    std::string_view fold;
    unsigned char upper =
        byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 0x20) : byte;
    if (byte >= 0x80) {
      if (encoding == TextEncoding::CP437) {
        fold = CP437_FOLDS[byte - 0x80];
      } else if (encoding == TextEncoding::CP1252) {
        fold = fold_of_cp1252(byte);
      } else {
        char32_t code = 0;
        bool cut = false;
        const std::size_t size = utf8_character(text + at, length - at, code, cut);
        if (size > 0) {
          taken = size;
          fold = fold_of_code_point(code);
        }
      }
    }
    const std::size_t need = fold.empty() ? taken : fold.size();
    if (written + need > room) break;
    if (!fold.empty()) {
      std::memcpy(out + written, fold.data(), fold.size());
    } else if (taken == 1) {
      out[written] = upper;
    } else {
      std::memcpy(out + written, text + at, taken);
    }
    written += need;
    at += taken;
  }
  return written;
}

void note_for_guess(const unsigned char* text, std::size_t length, EncodingGuess& guess) {
  std::size_t at = 0;
  while (at < length) {
    const unsigned char byte = text[at];
    if (byte == 0x0D || byte == 0x0A) return;
    if (byte < 0x80) {
      ++at;
      continue;
    }
    char32_t code = 0;
    bool cut = false;
    const std::size_t size = utf8_character(text + at, length - at, code, cut);
    if (cut) return;
    if (size == 0) {
      guess.valid_utf8 = false;
      return;
    }
    guess.multibyte = true;
    at += size;
  }
}

TextEncoding guessed_encoding(const EncodingGuess& guess) {
  return guess.valid_utf8 && guess.multibyte ? TextEncoding::UTF8 : TextEncoding::CP437;
}

}  // namespace kalmur
