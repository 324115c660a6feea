#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "marker/upcase.h"
#include "output/output_name.h"

namespace kalmur {
namespace {

TEST(DeriveOutputName, TableOfNames) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"brief.txt", "BRIEF.SRT"},
      {"brief", "BRIEF.SRT"},
      {"Brief.Old.txt", "BRIEF.SRT"},
      // The cut is at the first '.' of the last path element: the output lies beside the input.
      {"alt.dir/brief.txt", "alt.dir/BRIEF.SRT"},
      {".profile", ".SRT"},
      {"texte/.profile", "texte/.SRT"},
      {"./brief.txt", "./BRIEF.SRT"},
      {"../names/liste.txt", "../names/LISTE.SRT"},
      {"/home/anna.berg/liste.txt", "/home/anna.berg/LISTE.SRT"},
      {"/home/anna.berg/liste", "/home/anna.berg/LISTE.SRT"},
      {"\x84rger\x81.txt", "\x84RGER\x81.SRT"},
      {"m\x81ller.txt", "M\x81LLER.SRT"},
      // Letter case counts on POSIX file systems: directories keep their spelling, so the output
      // lies beside the input.
      {"texte/brief.txt", "texte/BRIEF.SRT"},
      {"/tmp/Daten/adressen", "/tmp/Daten/ADRESSEN.SRT"},
      {"A:\\TEXTE\\brief.txt", "A:\\TEXTE\\BRIEF.SRT"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(derive_output_name(row.input), row.expected);
  }
}

TEST(DeriveOutputName, NamesOfAnyLength) {
  const std::string stem(5000, 'a');
  EXPECT_EQ(derive_output_name((stem + ".txt").c_str()), std::string(5000, 'A') + ".SRT");
}

TEST(UpcaseAscii, OnlyLowerCaseAsciiLettersChange) {
  unsigned char text[] = "az AZ 09 {`}\x81\x84\xE1\xFF";
  upcase_ascii(text);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "AZ AZ 09 {`}\x81\x84\xE1\xFF");
}

TEST(UpcaseAscii, StopsAtTheFirstZeroByte) {
  unsigned char text[] = {'a', 0, 'b', 0};
  upcase_ascii(text);
  EXPECT_EQ(text[0], 'A');
  EXPECT_EQ(text[2], 'b');
}

// The word-at-a-time fold of a key field gives what upcase_ascii gives: every byte before the
// first zero byte, wherever in a word it stands, and nothing behind it.
TEST(UpcaseAscii, AKeyFieldFoldsAsTheTextDoes) {
  struct Row {
    const char* name;
    std::string text;   // the field's bytes before the zero byte
    std::string after;  // bytes behind the zero byte, which stay
  };
  std::string every_byte;
  for (int byte = 1; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  const Row rows[] = {
      {"empty", "", "abc"},
      {"the letters and their neighbours", "@AZ[`az{\x7F", "az"},
      {"bytes from 0x80 up",
       "\x80\x81\x84\xE1\xE1"
       "a\xFB\xFF",
       ""},
      {"zero byte as the eighth of a word", "abcdefg", "hijk"},
      {"zero byte as the first of a word", "abcdefgh", "ijkl"},
      {"zero byte as the last of the field", std::string(55, 'q'), ""},
      {"bytes 1 to 55", every_byte.substr(0, 55), ""},
      {"bytes 56 to 110", every_byte.substr(55, 55), ""},
      {"bytes 111 to 165", every_byte.substr(110, 55), ""},
      {"bytes 166 to 220", every_byte.substr(165, 55), ""},
      {"bytes 221 to 255", every_byte.substr(220), "xyz"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    unsigned char field[56];
    std::memset(field, 'm', sizeof field);
    std::memcpy(field, row.text.data(), row.text.size());
    field[row.text.size()] = 0;
    std::memcpy(field + row.text.size() + 1, row.after.data(), row.after.size());
    unsigned char expected[56];
    std::memcpy(expected, field, sizeof field);
    upcase_ascii(expected);
    upcase_ascii_in_field(field, sizeof field);
    EXPECT_EQ(std::memcmp(field, expected, sizeof field), 0);
  }
}

// A field whose size is no multiple of eight: its last bytes, behind the whole words, fold too.
TEST(UpcaseAscii, AFieldOfNoWholeWordsFoldsItsLastBytes) {
  for (const std::string text : {"abc", "abcdefgh", "abcdefghij", "abcdefghijkl"}) {
    SCOPED_TRACE(text);
    unsigned char field[13];
    std::memset(field, 'm', sizeof field);
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = 0;
    unsigned char expected[13];
    std::memcpy(expected, field, sizeof field);
    upcase_ascii(expected);
    upcase_ascii_in_field(field, sizeof field);
    EXPECT_EQ(std::memcmp(field, expected, sizeof field), 0);
  }
}

}  // namespace
}  // namespace kalmur
