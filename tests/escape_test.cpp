/*
 * Feeds typed arguments to decode_marker and compares the resulting bytes and length, then checks
 * the digit values that its hexadecimal escapes build on. Decoding overwrites its argument, so
 * each table row is first copied into a writable buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marker/escape.h"

namespace kalmur {
namespace {

struct DecodeCase {
  const char* typed;     // the argument exactly as typed, each backslash one character
  std::string expected;  // the marker's bytes
};

// The added terminator marks the end of the input, even for an empty argument. The result is cut
// at the returned length, not at the first zero byte.
std::string decoded(const std::string& typed, std::size_t& length) {
  std::vector<char> storage(typed.begin(), typed.end());
  storage.push_back('\0');
  length = decode_marker(storage.data());
  return std::string(storage.data(), length);
}

TEST(DecodeMarker, TableOfEscapes) {
  // After \x two characters are taken as digits, and one that is no digit counts as zero. So \x4\n
  // uses up the second backslash, giving 0x40 and then a plain n. A resulting zero byte ends the
  // marker: ab\x00cd leaves ab.
  const DecodeCase cases[] = {
      {R"(ABC)", "ABC"},
      {R"(\r\n)", "\r\n"},
      {R"(\x0d\x0a)", "\r\n"},
      {R"(\r\n\r\n)", "\r\n\r\n"},
      {R"(\t\f)", "\t\f"},
      {R"(ab\\cd)", "ab\\cd"},
      {R"(\\n)", "\\n"},
      {R"(\x5Cn)", "\\n"},
      {R"(\x4b)", "\x4B"},
      {R"(\x4B)", "\x4B"},
      {R"(\xff)", "\xFF"},
      {R"(\x41BC)", "ABC"},
      {R"(\x4)", "\x40"},
      {R"(\x8)", "\x80"},
      {R"(\x4g)", "\x40"},
      {R"(\xz1)", "\x01"},
      {R"(\x1z)", "\x10"},
      {R"(\x4\n)", "\x40n"},
      {R"(\xzz)", ""},
      {R"(\x00)", ""},
      {R"(ab\x00cd)", "ab"},
      {R"(\x)", ""},
      {R"(ab\x)", "ab"},
      {R"(\x41\x4)", "A\x40"},
      {R"(abc\)", "abc\\"},
      {R"(\n\)", "\n\\"},
      {R"(\x41\)", "A\\"},
      {"", ""},
      // A backslash before any other character stays; the character after it is dropped.
      {R"(a\qb)", "a\\b"},
      {R"(\N)", "\\"},
      {R"(\X41)", "\\41"},
      {R"(\q\n)", "\\\n"},
  };
  for (const DecodeCase& row : cases) {
    SCOPED_TRACE(row.typed);
    std::size_t length = 0;
    const std::string marker = decoded(row.typed, length);
    EXPECT_EQ(marker, row.expected);
    EXPECT_EQ(length, row.expected.size());
  }
}

TEST(DecodeMarker, LeavesZeroTerminatedStorageAndNeverGrows) {
  char argument[] = R"(\x41\x42tail)";
  const std::size_t length = decode_marker(argument);
  // Twelve typed characters shrink to six, and the string comparison needs a terminator right
  // behind them.
  EXPECT_EQ(length, 6u);
  EXPECT_STREQ(argument, "ABtail");
}

TEST(HexDigitValue, DigitsOfBothCasesAndEverythingElseZero) {
  EXPECT_EQ(hex_digit_value('0'), 0u);
  EXPECT_EQ(hex_digit_value('9'), 9u);
  EXPECT_EQ(hex_digit_value('A'), 10u);
  EXPECT_EQ(hex_digit_value('f'), 15u);
  // These include the direct neighbours of the three digit ranges, where a wrong bound would show
  // first.
  const unsigned char others[] = {'g', 'G', '/', ':', '@', '`', 0x00, 0x80, 0xFF};
  for (const unsigned char other : others) {
    EXPECT_EQ(hex_digit_value(other), 0u) << static_cast<int>(other);
  }
}

}  // namespace
}  // namespace kalmur
