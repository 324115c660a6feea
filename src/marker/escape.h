#pragma once
// Decoding of marker arguments: \\ \f \n \r \t and \xHH stand for single bytes.

#include <cstddef>

namespace kalmur {

// Value 0 to 15 of a hexadecimal digit character; 0 for every other byte.
unsigned hex_digit_value(unsigned char digit);

// Decodes the escapes of the zero-terminated argument in place and returns the marker's length: the
// bytes before the first zero byte afterwards. A produced 0x00 ends the marker; the marker is never
// longer than the argument. A backslash followed by another character stays a plain backslash and
// the character after it is dropped.
std::size_t decode_marker(char* argument);

}  // namespace kalmur
