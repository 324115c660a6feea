/*
 * Checks how an input file is brought into the form the scan expects: trailing Ctrl-Z bytes don't
 * count as data, and the data must end with the end marker. Each case writes a file, runs
 * prepare_input on it, then compares the returned data length, the reported file size and the
 * bytes left on disk. A second test repeats the call on its own result.
 */
#include <gtest/gtest.h>

#include <string>

#include "input/prepare.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace kalmur {
namespace {

using testing::bytes;
using testing::read_file;
using testing::write_file;

class PrepareInputTest : public testing::TempDirTest {};

TEST_F(PrepareInputTest, TableOfInputs) {
  struct Case {
    const char* name;
    std::string input;
    std::string marker;
    // Length of the data with its end marker, without Ctrl-Z bytes left behind it. "Abel" plus
    // three Ctrl-Z is 7 bytes: "##" overwrites two of them, so this is 6 while the file stays 7
    // long.
    std::int64_t data_length;
    std::string after;
  };
  const Case cases[] = {
      {"ends with marker", "Abel##", "##", 6, "Abel##"},
      {"marker then Ctrl-Z", "Abel##\x1A", "##", 6, "Abel##\x1A"},
      {"no marker", "Abel", "##", 6, "Abel##"},
      {"one Ctrl-Z", "Abel\x1A", "##", 6, "Abel##"},
      {"three Ctrl-Z", "Abel\x1A\x1A\x1A", "##", 6, "Abel##\x1A"},
      {"inner Ctrl-Z is data",
       "Ab\x1A"
       "el",
       "##", 7,
       "Ab\x1A"
       "el##"},
      {"empty file", "", "##", 2, "##"},
      {"Ctrl-Z only", "\x1A\x1A", "##", 2, "##"},
      {"data shorter than marker", "A", "###", 4, "A###"},
      {"CR LF then Ctrl-Z", "Abel\r\n\x1A", "\r\n", 6, "Abel\r\n\x1A"},
      {"marker of Ctrl-Z is always written", "AB\x1A", "\x1A", 3, "AB\x1A"},
      {"empty marker", "Abel\x1A", "", 4, "Abel\x1A"},
      {"zero byte in the tail differs", bytes("Ab\0#", 4), "##", 6, bytes("Ab\0###", 6)},
      {"Ctrl-Z run longer than a read block", "A" + std::string(10000, '\x1A'), "#", 2,
       "A#" + std::string(9999, '\x1A')},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file("input", row.input);
    {
      File input{platform::open_read_write("input"), "input"};
      ASSERT_NE(input.fd, platform::NO_FILE);
      const Marker marker{reinterpret_cast<const unsigned char*>(row.marker.data()),
                          row.marker.size()};
      FileStatus prepared;
      EXPECT_EQ(prepare_input(input, marker, prepared), row.data_length);
      EXPECT_EQ(prepared.size, static_cast<std::int64_t>(row.after.size()));
    }
    EXPECT_EQ(read_file("input"), row.after);
  }
}

TEST_F(PrepareInputTest, SecondRunWritesNothing) {
  // The first run puts "##" over both Ctrl-Z bytes, so the size stays 6. The second must recognise
  // that marker; appending another would give "Abel####" and 8.
  write_file("input", "Abel\x1A\x1A");
  const Marker marker{reinterpret_cast<const unsigned char*>("##"), 2};
  for (int run = 0; run < 2; ++run) {
    File input{platform::open_read_write("input"), "input"};
    FileStatus prepared;
    EXPECT_EQ(prepare_input(input, marker, prepared), 6);
    EXPECT_EQ(prepared.size, 6);
  }
  EXPECT_EQ(read_file("input"), "Abel##");
}

}  // namespace
}  // namespace kalmur
