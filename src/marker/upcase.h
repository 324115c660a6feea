#pragma once
// Upper-casing of byte strings: only the ASCII letters, never a byte from 0x80 up.

namespace kalmur {

// Upper-cases the bytes 'a' to 'z' of the zero-terminated text in place; every other byte, those
// from 0x80 up included, stays as it is.
void upcase_ascii(unsigned char* text);

}  // namespace kalmur
