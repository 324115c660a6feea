/*
 * Checks build_sort_key by comparing whole keys with expected bytes. Each unit carries its own end
 * marker, which key_of locates with find_marker before it builds the key and reads it back up to
 * the first zero byte. Two tests feed tables of KeyCase rows through expect_keys; the last one
 * generates its units and moves the line end through them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "index/sort_key.h"
#include "marker/search.h"

namespace kalmur {
namespace {

const std::string END = "##";

// The key built for unit (which ends with "##"), with the given field markers.
std::string key_of(const std::string& unit, std::optional<std::string> field = std::nullopt,
                   std::optional<std::string> second = std::nullopt) {
  const auto* text = reinterpret_cast<const unsigned char*>(unit.data());
  const std::size_t marker_pos = find_marker(
      text, unit.size(), reinterpret_cast<const unsigned char*>(END.data()), END.size());
  // The unit "##" alone has its marker at the very start and must pass too, so a found position is
  // never 0. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  EXPECT_NE(marker_pos, 0u);
  Marker field_marker{field ? reinterpret_cast<const unsigned char*>(field->data()) : nullptr,
                      field ? field->size() : 0};
  Marker second_marker{second ? reinterpret_cast<const unsigned char*>(second->data()) : nullptr,
                       second ? second->size() : 0};
  IndexRecord record;
  std::memset(record.key, 'q', sizeof record.key);  // remains of an earlier key
  // An absent marker is passed as a null pointer, an empty one as a marker of size 0. The two
  // differ: without a field marker the key comes from the first line, while "" is never found and
  // gives 0xFF bytes.
  build_sort_key(record, text, marker_pos,
                 KeyMarkers{field ? &field_marker : nullptr, second ? &second_marker : nullptr});
  // The search stays within the key field. Should no zero byte be there, the check below fails and
  // the whole field is returned, so nothing is computed from a null end.
  const auto* end = static_cast<const unsigned char*>(std::memchr(record.key, 0, KEY_FIELD_SIZE));
  EXPECT_NE(end, nullptr);
  return std::string(reinterpret_cast<const char*>(record.key),
                     end == nullptr ? KEY_FIELD_SIZE : static_cast<std::size_t>(end - record.key));
}

std::string ff(std::size_t count) { return std::string(count, '\xFF'); }
std::string spaces(std::size_t count) { return std::string(count, ' '); }

struct KeyCase {
  const char* name;
  std::string unit;  // ends with the end marker "##"
  std::optional<std::string> field;
  std::optional<std::string> second;
  std::string key;  // the bytes before the terminator
};

void expect_keys(const std::vector<KeyCase>& cases) {
  for (const KeyCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(key_of(row.unit, row.field, row.second), row.key);
  }
}

// With one text the key holds at most 55 bytes. With two markers the first text is cut or padded
// to 27 bytes and the second follows unpadded: " LEEDS" is 6 bytes, so 21 spaces come before "
// JONES". A marker not found fills its column with 0xFF, 27 bytes for the first and 28 for the
// second.
TEST(BuildSortKey, WorkedExamples) {
  const std::vector<KeyCase> cases = {
      {"first line", "Smith, John\r\nline two\r\n##", {}, {}, "SMITH, JOHN"},
      {"field", "name: Jones\r\ncity: Leeds\r\n##", "city:", {}, " LEEDS"},
      {"field missing", "name: Brown\r\n##", "city:", {}, ff(55)},
      {"two columns", "name: Jones\r\ncity: Leeds\r\n##",
       "city:", "name:", " LEEDS" + spaces(21) + " JONES"},
      {"second missing", "city: Leeds\r\n##", "city:", "name:", " LEEDS" + spaces(21) + ff(28)},
      {"first missing", "name: Brown\r\n##", "city:", "name:", ff(27) + " BROWN"},
      {"first cut at 27", "city: Newcastle upon Tyne and Wear county\r\nname: Li\r\n##",
       "city:", "name:", " NEWCASTLE UPON TYNE AND WE LI"},
      {"same marker twice", "name: Jones\r\ncity: Leeds\r\n##",
       "city:", "city:", " LEEDS" + spaces(21) + " LEEDS"},
      {"leading line end", "\r\nSmith\r\n##", {}, {}, ""},
      {"text ends at end marker", "Smith##", {}, {}, "SMITH"},
      {"field line ends at once", "city:\r\nLeeds\r\n##", "city:", {}, ""},
      {"match ends on end marker's first byte", "abX##", "X#", {}, ""},
  };
  expect_keys(cases);
}

TEST(BuildSortKey, EdgeCases) {
  const std::string sixty(60, 'a');
  const std::string forty = std::string(40, 'b');
  const std::vector<KeyCase> cases = {
      {"first line of 60 bytes", sixty + "##", {}, {}, std::string(55, 'A')},
      {"unit of the end marker alone", "##", {}, {}, ""},
      {"first occurrence decides", "k=x\r\nk=longer\r\n##", "k=", {}, "X"},
      {"match needing end marker's second byte", "abX##", "X##", {}, ff(55)},
      {"second marker before the first", "n:Li\r\nc:Ulm\r\n##",
       "c:", "n:", "ULM" + spaces(24) + "LI"},
      {"first text of exactly 27", std::string("f:") + std::string(27, 'c') + "\r\ns:x\r\n##",
       "f:", "s:", std::string(27, 'C') + "X"},
      {"first text of 40 loses 13", "f:" + forty + "\r\ns:x\r\n##",
       "f:", "s:", std::string(27, 'B') + "X"},
      {"second text cut at 27", "f:a\r\ns:" + std::string(30, 'z') + "##",
       "f:", "s:", "A" + spaces(26) + std::string(27, 'Z')},
      {"tabs and control bytes kept",
       "a\tb\x01"
       "c\r\n##",
       {},
       {},
       "A\tB\x01"
       "C"},
      {"zero byte ends the key", std::string("ab\0cd##", 7), {}, {}, "AB"},
      {"only ASCII letters upcased", "M\x81ller\r\n##", {}, {}, "M\x81LLER"},
      {"empty field marker never found", "a: b\r\n##", "", {}, ff(55)},
      {"empty second marker gives 0xFF column", "a: b\r\n##", "a:", "", " B" + spaces(25) + ff(28)},
      {"LF alone ends the text", "one\ntwo##", {}, {}, "ONE"},
      {"CR alone ends the text", "one\rtwo##", {}, {}, "ONE"},
  };
  expect_keys(cases);
}

// The first line ends at its first CR or LF wherever that stands among the words the text is
// searched in, and no byte that differs from one in a single bit (0x8D, 0x0C, 0x1A, ...) ends it.
TEST(BuildSortKey, FirstLineEndsAtEveryPosition) {
  // None of these bytes is zero or a lower-case ASCII letter, so neither the terminator nor
  // upcasing alters the text, and the expected key is the text itself.
  const std::string near_ends = "\x8D\x8A\x0C\x0E\x09\x0B\x1A\x1D\x4D\x2A\xCD\x0F";
  for (const std::string end : {"\r", "\n", "\r\n"}) {
    // Position 0 gives an empty key; from 56 on the line end lies beyond the 55 bytes that the key
    // keeps.
    for (std::size_t position = 0; position <= 60; ++position) {
      std::string text;
      for (std::size_t i = 0; i < position; ++i) text += near_ends[i % near_ends.size()];
      SCOPED_TRACE("line end " + std::to_string(end.size()) + " at " + std::to_string(position));
      EXPECT_EQ(key_of(text + end + "tail\r\n##"), text.substr(0, 55));
      // The marker shifts the text by two bytes, so the same line end is also met at another
      // offset in the unit.
      EXPECT_EQ(key_of("x:" + text + end + "tail##", "x:"), text.substr(0, 55));
    }
  }
}

}  // namespace
}  // namespace kalmur
