// Marker decoding: never grows the text, leaves no zero byte inside the marker and a zero right
// after it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "marker/escape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> argument(data, data + size);
  argument.push_back('\0');
  const std::size_t typed = std::strlen(argument.data());
  const std::size_t length = kalmur::decode_marker(argument.data());
  if (length > typed) std::abort();
  if (std::memchr(argument.data(), 0, length) != nullptr) std::abort();
  if (argument[length] != '\0') std::abort();
  return 0;
}
