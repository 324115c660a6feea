#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kalmur
