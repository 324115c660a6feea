/*
 * Maps text byte by byte through the platform's ASCII table-free call.
 */
#include "marker/upcase.h"

#include "platform/ascii.h"

namespace kalmur {

void upcase_ascii(unsigned char* text) {
  for (; *text != 0; ++text) *text = platform::ascii_upper(*text);
}

}  // namespace kalmur
