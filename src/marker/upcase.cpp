#include "marker/upcase.h"

namespace kalmur {

void upcase_ascii(unsigned char* text) {
  for (; *text != 0; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<unsigned char>(*text - 'a' + 'A');
  }
}

}  // namespace kalmur
