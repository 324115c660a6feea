#include "input/size_hint.h"

#include "index/index_record.h"
#include "input/file_search.h"
#include "io/resources.h"

namespace kalmur {

void print_unit_size_hint_or_stop(const File& input, std::int64_t from, const InputBefore& before,
                                  const Marker& end_marker) {
  const std::size_t window_size = WINDOW_SIZE + end_marker.length;
  auto* window = static_cast<unsigned char*>(allocate_or_stop(window_size));
  // A unit that ended before from ended with the marker, in the data.
  const bool occurs = from > 0 || find_in_input_or_stop(input, from, before.data_length, end_marker,
                                                        window, window_size) >= 0;
  release_block(window);
  if (occurs) {
    say(MSG_HINT_UNIT_SIZE);
    return;
  }
  say(MSG_HINT_MISTYPED);
}

}  // namespace kalmur
