#include "marker/escape.h"

#include <cstring>

namespace kalmur {
namespace {

// Removes count bytes at position at of text[0, length], its terminating zero included.
void remove_bytes(unsigned char* text, std::size_t& length, std::size_t at, std::size_t count) {
  std::memmove(text + at, text + at + count, length + 1 - at - count);
  length -= count;
}

}  // namespace

unsigned hex_digit_value(unsigned char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10U;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10U;
  return 0;
}

std::size_t decode_marker(char* argument) {
  auto* text = reinterpret_cast<unsigned char*>(argument);
  std::size_t length = std::strlen(argument);
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (text[i] != '\\') continue;
    switch (text[i + 1]) {
      case '\\': text[i] = '\\'; break;
      case 'f': text[i] = 0x0C; break;
      case 'n': text[i] = 0x0A; break;
      case 'r': text[i] = 0x0D; break;
      case 't': text[i] = 0x09; break;
      case 'x': {
        // Exactly two characters after the x are the digits; a place past the end counts as 0.
        const unsigned high = i + 2 < length ? hex_digit_value(text[i + 2]) : 0;
        const unsigned low = i + 3 < length ? hex_digit_value(text[i + 3]) : 0;
        text[i] = static_cast<unsigned char>(16 * high + low);
        if (i + 3 < length) {
          remove_bytes(text, length, i + 1, 3);
        } else {
          text[i + 1] = 0;
          length = i + 1;
        }
        continue;
      }
      default: break;  // an unknown escape keeps its backslash as a plain byte
    }
    remove_bytes(text, length, i + 1, 1);
  }
  return std::strlen(argument);
}

}  // namespace kalmur
