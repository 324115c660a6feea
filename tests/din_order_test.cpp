/*
 * Checks how key text is folded to capitals for German ordering in code page 437, Windows-1252 and
 * UTF-8, and how the encoding is guessed from the keys. The helper fold runs fold_din on a string
 * and returns the bytes it produced, which are compared with a table of letters and a table of
 * edge cases. The guess is tested apart, by feeding the keys of a row into one EncodingGuess
 * before asking for the result. The last test goes through build_sort_key with a DinOrder, so that
 * folding is seen together with field lookup and column layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/din_order.h"
#include "index/index_record.h"
#include "index/sort_key.h"

namespace kalmur {
namespace {

// The default room of 55 bytes is a key's whole text; a smaller room stands for one column of a
// key.
std::string fold(const std::string& text, TextEncoding encoding, std::size_t room = 55) {
  std::string out(room, '\0');
  const std::size_t length =
      fold_din(reinterpret_cast<const unsigned char*>(text.data()), text.size(), encoding,
               reinterpret_cast<unsigned char*>(out.data()), room);
  // The buffer starts as room zero bytes, so it is cut to the returned length; otherwise the
  // unused zeros would make a comparison with a shorter expected string fail.
  return out.substr(0, length);
}

// The model: every Latin letter that each encoding holds, by its bytes there, and the capitals that
// German order files it under. Letters without a base letter (Þ, þ, ĸ, Ŋ) and the rest stay as
// they are.
struct Letter {
  const char* name;
  std::string cp437;   // empty: code page 437 lacks it
  std::string cp1252;  // empty: Windows-1252 lacks it
  // Filled in every row, so it is compared without a check for empty.
  std::string utf8;
  // The single byte FE, in the thorn row, marks a letter that stays itself; it is not the expected
  // result in UTF-8.
  std::string folded;
};
// One byte can be a different letter in each encoding: E1 is sharp s in code page 437 and gives
// SS, but a acute in Windows-1252 and gives A.
const Letter LETTERS[] = {
    {"A umlaut", "\x8E", "\xC4", "\xC3\x84", "A"},
    {"a umlaut", "\x84", "\xE4", "\xC3\xA4", "A"},
    {"O umlaut", "\x99", "\xD6", "\xC3\x96", "O"},
    {"o umlaut", "\x94", "\xF6", "\xC3\xB6", "O"},
    {"U umlaut", "\x9A", "\xDC", "\xC3\x9C", "U"},
    {"u umlaut", "\x81", "\xFC", "\xC3\xBC", "U"},
    {"sharp s", "\xE1", "\xDF", "\xC3\x9F", "SS"},
    {"ae", "\x91", "\xE6", "\xC3\xA6", "AE"},
    {"AE", "\x92", "\xC6", "\xC3\x86", "AE"},
    {"e acute", "\x82", "\xE9", "\xC3\xA9", "E"},
    {"E acute", "\x90", "\xC9", "\xC3\x89", "E"},
    {"e grave", "\x8A", "\xE8", "\xC3\xA8", "E"},
    {"e circumflex", "\x88", "\xEA", "\xC3\xAA", "E"},
    {"e diaeresis", "\x89", "\xEB", "\xC3\xAB", "E"},
    {"a grave", "\x85", "\xE0", "\xC3\xA0", "A"},
    {"a acute", "\xA0", "\xE1", "\xC3\xA1", "A"},
    {"a circumflex", "\x83", "\xE2", "\xC3\xA2", "A"},
    {"a ring", "\x86", "\xE5", "\xC3\xA5", "A"},
    {"A ring", "\x8F", "\xC5", "\xC3\x85", "A"},
    {"c cedilla", "\x87", "\xE7", "\xC3\xA7", "C"},
    {"C cedilla", "\x80", "\xC7", "\xC3\x87", "C"},
    {"i diaeresis", "\x8B", "\xEF", "\xC3\xAF", "I"},
    {"i circumflex", "\x8C", "\xEE", "\xC3\xAE", "I"},
    {"i grave", "\x8D", "\xEC", "\xC3\xAC", "I"},
    {"i acute", "\xA1", "\xED", "\xC3\xAD", "I"},
    {"o circumflex", "\x93", "\xF4", "\xC3\xB4", "O"},
    {"o grave", "\x95", "\xF2", "\xC3\xB2", "O"},
    {"o acute", "\xA2", "\xF3", "\xC3\xB3", "O"},
    {"u circumflex", "\x96", "\xFB", "\xC3\xBB", "U"},
    {"u grave", "\x97", "\xF9", "\xC3\xB9", "U"},
    {"u acute", "\xA3", "\xFA", "\xC3\xBA", "U"},
    {"y diaeresis", "\x98", "\xFF", "\xC3\xBF", "Y"},
    {"n tilde", "\xA4", "\xF1", "\xC3\xB1", "N"},
    {"N tilde", "\xA5", "\xD1", "\xC3\x91", "N"},
    {"o slash", "", "\xF8", "\xC3\xB8", "O"},
    {"A tilde", "", "\xC3", "\xC3\x83", "A"},
    {"Y acute", "", "\xDD", "\xC3\x9D", "Y"},
    {"eth", "", "\xF0", "\xC3\xB0", "D"},
    {"oe", "", "\x9C", "\xC5\x93", "OE"},
    {"OE", "", "\x8C", "\xC5\x92", "OE"},
    {"s caron", "", "\x9A", "\xC5\xA1", "S"},
    {"Z caron", "", "\x8E", "\xC5\xBD", "Z"},
    {"Y diaeresis", "", "\x9F", "\xC5\xB8", "Y"},
    {"thorn", "", "\xFE", "\xC3\xBE", "\xFE"},
    {"l stroke", "", "", "\xC5\x82", "L"},
    {"c caron", "", "", "\xC4\x8D", "C"},
    {"g breve", "", "", "\xC4\x9F", "G"},
    {"dotless i", "", "", "\xC4\xB1", "I"},
    {"ij", "", "", "\xC4\xB3", "IJ"},
    {"capital sharp s", "", "", "\xE1\xBA\x9E", "SS"},
    {"long s", "", "", "\xC5\xBF", "S"},
    {"plain letters and digits", "aZ9", "aZ9", "aZ9", "AZ9"},
};

TEST(DinOrder, EveryLetterOfEachEncodingFoldsAsTheModelSays) {
  for (const Letter& letter : LETTERS) {
    SCOPED_TRACE(letter.name);
    // A letter that stays itself keeps its own bytes, in each encoding.
    const bool stays = letter.folded == "\xFE";
    // No exception for letters that stay is needed here, because the thorn row has no code page
    // 437 form.
    if (!letter.cp437.empty()) {
      EXPECT_EQ(fold(letter.cp437, TextEncoding::CP437), letter.folded);
    }
    if (!letter.cp1252.empty()) {
      EXPECT_EQ(fold(letter.cp1252, TextEncoding::CP1252), stays ? letter.cp1252 : letter.folded);
    }
    // For thorn this expects the two bytes C3 BE back, not the FE of the table.
    EXPECT_EQ(fold(letter.utf8, TextEncoding::UTF8), stays ? letter.utf8 : letter.folded);
  }
  // Bytes that are no letters stay: code page 437's box drawing, the euro sign in UTF-8.
  EXPECT_EQ(fold("\xC4\xB3", TextEncoding::CP437), "\xC4\xB3");
  // The bytes C4 B3 checked just before are the ij of the table when read as UTF-8, so whether
  // they stay or become IJ depends on the encoding passed.
  EXPECT_EQ(fold("\xE2\x82\xAC", TextEncoding::UTF8), "\xE2\x82\xAC");
}

TEST(DinOrder, CutsBeforeAFoldedFormThatDoesNotFitAndAtTheLineEnd) {
  struct Case {
    const char* name;
    std::string text;
    TextEncoding encoding;
    // Limits the folded bytes, not the input: 40 x and 16 two-byte umlauts are 72 bytes of input,
    // yet they fold to 56, of which 55 fit and only the last A is lost.
    std::size_t room;
    std::string folded;
  };
  // A form of two letters goes in whole or not at all. After 54 bytes one byte is left in a room
  // of 55, so SS is dropped and the result has 54 bytes; after 53 bytes it fits exactly.
  const Case cases[] = {
      {"sharp s at the 55-byte end: never one S", std::string(54, 'x') + "\xE1",
       TextEncoding::CP437, 55, std::string(54, 'X')},
      {"sharp s that fits exactly", std::string(53, 'x') + "\xE1", TextEncoding::CP437, 55,
       std::string(53, 'X') + "SS"},
      {"ae at the 27-byte column end", std::string(26, 'a') + "\xC3\xA6", TextEncoding::UTF8, 27,
       std::string(26, 'A')},
      {"umlauts in UTF-8 take one byte each: more of them fit",
       std::string(40, 'x') + "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3"
                              "\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
                              "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
       TextEncoding::UTF8, 55, std::string(40, 'X') + std::string(15, 'A')},
      {"a CR ends the key", "b\xC3\xA4r\r\nrest", TextEncoding::UTF8, 55, "BAR"},
      {"invalid UTF-8 stands for itself", "a\xC3(b\xFF", TextEncoding::UTF8, 55, "A\xC3(B\xFF"},
      {"an overlong form is no character", "\xC0\x81x", TextEncoding::UTF8, 55, "\xC0\x81X"},
      {"a character cut by the text's end stays its bytes", "x\xC3", TextEncoding::UTF8, 55,
       "X\xC3"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fold(row.text, row.encoding, row.room), row.folded);
  }
}

TEST(DinOrder, TheGuessTakesUtf8OnlyWhereEveryKeyIsValidAndOneHoldsAMultiByteCharacter) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    TextEncoding guessed;
  };
  const Case cases[] = {
      {"ASCII alone", {"Abel", "Zorn"}, TextEncoding::CP437},
      {"UTF-8 umlauts", {"Abel", "\xC3\x84rger"}, TextEncoding::UTF8},
      {"code page 437 umlauts", {"\x8Erger", "M\x81ller"}, TextEncoding::CP437},
      {"mixed: one key not valid UTF-8", {"\xC3\x84rger", "M\x81ller"}, TextEncoding::CP437},
      {"a character cut by the key's end is no invalid one",
       {"\xC3\x84rger", "x\xC3"},
       TextEncoding::UTF8},
      {"what follows the line's end does not count",
       {"\xC3\x84rger", "ok\n\x81"},
       TextEncoding::UTF8},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // A new guess for each row, since it gathers what was seen over all keys and an invalid key of
    // one row must not count in the next.
    EncodingGuess guess;
    for (const std::string& key : row.keys) {
      note_for_guess(reinterpret_cast<const unsigned char*>(key.data()), key.size(), guess);
    }
    // Asked only after the last key, because a later key can overturn an earlier one: in the mixed
    // row the first key is valid UTF-8 and the second is not.
    EXPECT_EQ(guessed_encoding(guess), row.guessed);
  }
}

// With two columns, each is folded within its own bytes; a column whose field marker is missing
// keeps its 0xFF bytes.
TEST(DinOrder, KeysOfTwoColumnsAndMissingFields) {
  const std::string unit = "Ort: M\xC3\xBCnchen\r\nName: Wei\xC3\x9F\r\n##";
  const std::string ort = "Ort: ";
  const std::string name = "Name: ";
  const std::string plz = "PLZ: ";
  // The markers point into the named strings above, which must outlive every call of key_of.
  const Marker ort_marker{reinterpret_cast<const unsigned char*>(ort.data()), ort.size()};
  const Marker name_marker{reinterpret_cast<const unsigned char*>(name.data()), name.size()};
  const Marker plz_marker{reinterpret_cast<const unsigned char*>(plz.data()), plz.size()};
  DinOrder din;
  din.encoding = TextEncoding::UTF8;
  // A null second asks for a key of one column.
  const auto key_of = [&](const Marker* field, const Marker* second) {
    IndexRecord record{};
    build_sort_key(record, reinterpret_cast<const unsigned char*>(unit.data()), unit.size() - 1,
                   KeyMarkers{field, second}, &din);
    // Reads the key up to its first zero byte, so a key that fills all 55 bytes relies on a zero
    // behind it.
    return std::string(reinterpret_cast<const char*>(record.key));
  };
  // The second column starts at byte 27: MUNCHEN takes 7 bytes and 20 spaces fill the rest. The
  // padding follows the folded length, as the umlaut takes two bytes in the unit but one in the
  // key.
  EXPECT_EQ(key_of(&ort_marker, &name_marker), "MUNCHEN" + std::string(20, ' ') + "WEISS");
  EXPECT_EQ(key_of(&name_marker, nullptr), "WEISS");
  // The unit holds no PLZ field, so the one column spans the whole key text and all 55 bytes are
  // FF.
  EXPECT_EQ(key_of(&plz_marker, nullptr), std::string(55, '\xFF'));
}

}  // namespace
}  // namespace kalmur
