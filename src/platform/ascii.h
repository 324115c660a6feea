#pragma once
// The one ASCII case fold of the program: keys, output names, file names and locale names fold
// only the letters 'a' to 'z', never by the locale and never a byte from 0x80 up.

namespace kalmur::platform {

// byte in capitals when it is one of 'a' to 'z', otherwise byte itself.
constexpr unsigned char ascii_upper(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// True when the zero-terminated texts a and b are equal but for the case of ASCII letters.
constexpr bool equal_ignoring_ascii_case(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (ascii_upper(static_cast<unsigned char>(*a)) !=
        ascii_upper(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

}  // namespace kalmur::platform
