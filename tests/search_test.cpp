#include "marker/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
}

TEST(FindMarker, LastByteOfAFullWindow) {
  std::vector<unsigned char> window(61440, 'x');
  window.back() = '#';
  const unsigned char marker = '#';
  EXPECT_EQ(find_marker(window.data(), window.size(), &marker, 1), 61440u);
}

}  // namespace
}  // namespace kalmur
