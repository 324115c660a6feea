#include "output/output_name.h"

#include "marker/upcase.h"
#include "platform/file_io.h"

namespace kalmur {

void cut_at_first_dot(std::string& name) {
  const std::size_t dot = name.find('.', platform::file_name_start(name));
  if (dot != std::string::npos) name.resize(dot);
}

std::string derive_output_name(const char* input_name) {
  std::string name = input_name;
  cut_at_first_dot(name);
  // The stem as the system reads it: "DATA .txt" and "DATA " give DATA.SRT, not DATA .SRT.
  if (platform::NAMES_DROP_TRAILING_SPACES) {
    const std::size_t stem_start = platform::file_name_start(name);
    while (name.size() > stem_start && name.back() == ' ') name.pop_back();
  }
  const std::size_t upcase_from = platform::NAMES_IGNORE_CASE ? 0 : platform::file_name_start(name);
  upcase_ascii(reinterpret_cast<unsigned char*>(name.data() + upcase_from));
  name += ".SRT";
  return name;
}

}  // namespace kalmur
