#include "platform/text_windows.h"

#include <windows.h>

namespace kalmur::platform::windows {
namespace {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The next code point of text from at on, which moves past it; a lone surrogate is a code point of
// its own.
char32_t next_code_point(std::wstring_view text, std::size_t& at) {
  const char32_t unit = static_cast<char16_t>(text[at++]);
  if (is_high_surrogate(unit) && at < text.size() &&
      is_low_surrogate(static_cast<char16_t>(text[at]))) {
    const char32_t low = static_cast<char16_t>(text[at++]);
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  return unit;
}

// The next code point of the UTF-8 name from at on, which moves past it; REPLACEMENT for a byte
// that begins no sequence or a sequence cut short.
char32_t next_code_point(std::string_view name, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(name[at++]);
  if (lead < 0x80) return lead;
  std::size_t trail = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    code = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    code = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    code = lead & 0x07U;
  } else {
    return REPLACEMENT;
  }
  if (name.size() - at < trail) return REPLACEMENT;
  for (std::size_t i = 0; i < trail; ++i) {
    const auto byte = static_cast<unsigned char>(name[at + i]);
    if ((byte & 0xC0U) != 0x80) return REPLACEMENT;
    code = (code << 6) | (byte & 0x3FU);
  }
  // Overlong forms and codes beyond Unicode stand for nothing.
  static constexpr char32_t SMALLEST[4] = {0, 0x80, 0x800, 0x10000};
  if (code < SMALLEST[trail] || code > 0x10FFFF) return REPLACEMENT;
  at += trail;
  return code;
}

// Appends code point as UTF-16 to wide at length, if there is room for it and the final zero.
bool put_utf16(char32_t code, wchar_t* wide, std::size_t capacity, std::size_t& length) {
  const std::size_t units = code >= 0x10000 ? 2 : 1;
  if (length + units >= capacity) return false;
  if (units == 2) {
    wide[length++] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
    wide[length++] = static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
  } else {
    wide[length++] = static_cast<wchar_t>(code);
  }
  return true;
}

}  // namespace

std::string utf8_of(std::wstring_view text) {
  std::string name;
  name.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char32_t code = next_code_point(text, at);
    if (code < 0x80) {
      name += static_cast<char>(code);
    } else if (code < 0x800) {
      name += static_cast<char>(0xC0 | (code >> 6));
      name += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      name += static_cast<char>(0xE0 | (code >> 12));
      name += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      name += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      name += static_cast<char>(0xF0 | (code >> 18));
      name += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      name += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      name += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return name;
}

std::wstring utf16_of(std::string_view name) {
  std::wstring wide;
  wide.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const char32_t code = next_code_point(name, at);
    wchar_t units[3];
    std::size_t length = 0;
    put_utf16(code, units, sizeof units / sizeof units[0], length);
    wide.append(units, length);
  }
  return wide;
}

unsigned char cp437_byte_of(char32_t code_point) {
  if (code_point < 0x80) return static_cast<unsigned char>(code_point);
  if (code_point >= 0x10000 || is_high_surrogate(code_point) || is_low_surrogate(code_point)) {
    return '?';
  }
  // Without best fit: a character that code page 437 lacks is no other letter of it.
  const auto unit = static_cast<wchar_t>(code_point);
  char byte = '?';
  BOOL used_default = FALSE;
  if (WideCharToMultiByte(437, WC_NO_BEST_FIT_CHARS, &unit, 1, &byte, 1, nullptr, &used_default) !=
          1 ||
      used_default) {
    return '?';
  }
  return static_cast<unsigned char>(byte);
}

std::size_t cp437_of(std::wstring_view text, char* bytes, std::size_t capacity) {
  std::size_t length = 0;
  for (std::size_t at = 0; at < text.size() && length < capacity;) {
    bytes[length++] = static_cast<char>(cp437_byte_of(next_code_point(text, at)));
  }
  return length;
}

}  // namespace kalmur::platform::windows
