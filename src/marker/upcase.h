#pragma once
// Upper-casing of byte strings: only the ASCII letters, never a byte from 0x80 up.

#include <cstddef>

namespace kalmur {

// Upper-cases the bytes 'a' to 'z' of the zero-terminated text in place; every other byte, those
// from 0x80 up included, stays as it is.
void upcase_ascii(unsigned char* text);

// Upper-cases the zero-terminated text as upcase_ascii does, where it stands in a field of
// field_size bytes that holds its terminating zero (a sort key): eight bytes at a time, the bytes
// behind the zero left as they are.
void upcase_ascii_in_field(unsigned char* field, std::size_t field_size);

}  // namespace kalmur
