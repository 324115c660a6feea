#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marker/search.h"

namespace kalmur {
namespace {

std::size_t find(const std::string& text, const std::string& marker) {
  return find_marker(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     reinterpret_cast<const unsigned char*>(marker.data()), marker.size());
}

TEST(FindMarker, TableOfRanges) {
  struct Case {
    const char* name;
    std::string text;
    std::string marker;
    std::size_t expected;
  };
  const Case cases[] = {
      {"later occurrence", "xxabab", "ab", 3},
      {"fills the range", "ab", "ab", 1},
      {"range shorter than marker", "a", "ab", 0},
      {"failed attempt does not hide overlap", "aaab", "aab", 2},
      {"overlapping start", "abab", "bab", 2},
      {"case differs", "Ab", "ab", 0},
      {"empty marker never found", "ab", "", 0},
      {"empty range, empty marker", "", "", 0},
      {"empty range", "", "a", 0},
      {"zero byte is ordinary", std::string("\0\r\n", 3), "\r\n", 2},
      {"high bytes compare as bytes", "\x81Z\xFF", "\xFF", 3},
      {"first of many", "aaaa", "a", 1},
      {"partial match at the end", "xxa", "ab", 0},
      // Markers of 256 bytes and more, which repeat themselves, over text that nearly holds them.
      {"long marker after a failed attempt", std::string(300, 'a') + "b",
       std::string(299, 'a') + "b", 2},
      {"long marker nowhere", std::string(299, 'a') + "c" + std::string(299, 'a') + "c",
       std::string(299, 'a') + "b", 0},
      {"long marker fills the range", std::string(256, 'm'), std::string(256, 'm'), 1},
      {"long marker after many near matches",
       [] {
         std::string text;
         for (int i = 0; i < 20; ++i) text += std::string(999, 'a') + "b";
         return text + std::string(1000, 'a');
       }(),
       std::string(1000, 'a'), 20001},
      {"long marker, high bytes", "\x81" + std::string(400, '\xFF'), std::string(400, '\xFF'), 2},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(find(row.text, row.marker), row.expected);
  }
}

TEST(FindMarker, ReadsNothingBeyondTheRange) {
  const std::string memory = "xxab";
  // The range ends on 'a'; the 'b' after it in memory must not complete the marker.
  EXPECT_EQ(find_marker(reinterpret_cast<const unsigned char*>(memory.data()), 3,
                        reinterpret_cast<const unsigned char*>("ab"), 2),
            0u);
  // So for a long marker, whose last byte lies just behind the range.
  const std::string marker = std::string(300, 'a') + "b";
  const std::string long_memory = "xx" + marker;
  EXPECT_EQ(find_marker(reinterpret_cast<const unsigned char*>(long_memory.data()),
                        long_memory.size() - 1,
                        reinterpret_cast<const unsigned char*>(marker.data()), marker.size()),
            0u);
}

TEST(FindMarker, LastByteOfAFullWindow) {
  std::vector<unsigned char> window(61440, 'x');
  window.back() = '#';
  const unsigned char marker = '#';
  EXPECT_EQ(find_marker(window.data(), window.size(), &marker, 1), 61440u);
}

TEST(FindMarker, EveryPlaceInAndAcrossBlocksOfStartOffsets) {
  // Many start offsets are tested at a time: a marker must be found at every place, also where it
  // straddles two such blocks, and places where only its first and last byte agree are no match.
  for (const bool wide : {true, false}) {
    use_avx2_search(wide);
    for (const std::string marker : {"\r\n\r\n", "ab", "a#b", "Name:"}) {
      for (std::size_t at = 0; at + marker.size() <= 300; ++at) {
        std::string text(300, '.');
        // Decoys before the marker: the first and last byte in place, a middle byte wrong.
        for (std::size_t decoy = 0; marker.size() > 2 && decoy + marker.size() <= at;
             decoy += marker.size()) {
          text[decoy] = marker.front();
          text[decoy + marker.size() - 1] = marker.back();
        }
        text.replace(at, marker.size(), marker);
        SCOPED_TRACE(marker + " at " + std::to_string(at) + (wide ? " in 32-byte steps" : ""));
        EXPECT_EQ(find_marker(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                              reinterpret_cast<const unsigned char*>(marker.data()), marker.size()),
                  at + 1);
        // Cut just before the marker's last byte, the range holds no whole occurrence.
        EXPECT_EQ(
            find_marker(reinterpret_cast<const unsigned char*>(text.data()), at + marker.size() - 1,
                        reinterpret_cast<const unsigned char*>(marker.data()), marker.size()),
            0u);
      }
    }
  }
  use_avx2_search(true);
}

}  // namespace
}  // namespace kalmur
