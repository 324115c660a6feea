#pragma once
// Text at the Windows system's edge. Inside the program names are UTF-8; the system's calls take
// UTF-16, and a Windows name may hold a lone surrogate that no UTF-8 spells: such a unit travels as
// the three bytes that its code would take in UTF-8 (as WTF-8 does), so that every name converts
// back to the very UTF-16 that the system gave. The console shows code page 437 bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace kalmur::platform::windows {

// text (UTF-16) in the program's UTF-8; a lone surrogate as its own three bytes.
std::string utf8_of(std::wstring_view text);

// name (the program's UTF-8) in UTF-16; a byte that begins no sequence stands for U+FFFD.
std::wstring utf16_of(std::string_view name);

// The code page 437 byte that shows code point as itself, or '?' where that code page has none.
unsigned char cp437_byte_of(char32_t code_point);

// Stores text (UTF-16) in code page 437 in bytes (capacity bytes), '?' for each character that it
// lacks; the number of bytes stored.
std::size_t cp437_of(std::wstring_view text, char* bytes, std::size_t capacity);

}  // namespace kalmur::platform::windows
