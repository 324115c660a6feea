// End-to-end tests of the real binary: each runs kalmur in a fresh directory and checks standard
// output, the exit status, the input file, KALMUR.CTL and the output file byte for byte.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/process.h"
#include "support/temp_dir.h"

namespace kalmur::testing {
namespace {

namespace fs = std::filesystem;

class CliTest : public TempDirTest {
 protected:
  RunResult kalmur(const std::vector<std::string>& args) {
    return run_program(KALMUR_BINARY, args);
  }

  // Runs a sort of input (written to name) that must complete with status and the report of units
  // sorted units and scan_line, and checks the whole run.
  void expect_complete(const std::string& name, const std::string& input,
                       const std::vector<std::string>& markers, const std::string& input_after,
                       const std::string& expected_output, std::uint32_t units, int status,
                       ScanLine scan_line) {
    write_file(name, input);
    std::vector<std::string> args{name};
    args.insert(args.end(), markers.begin(), markers.end());
    const RunResult result = kalmur(args);
    const std::string output_name = "OUT.SRT";
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.output, complete_run_output(units, output_name, scan_line));
    EXPECT_EQ(read_file(name), input_after);
    const std::vector<CtlRecord> records = parse_control_file(read_file(CTL));
    EXPECT_EQ(records.size(), units);
    EXPECT_EQ(read_file(output_name), expected_output);
  }
};

// Counting from 100000 keeps six digits in each number, so byte order equals numeric order. A unit
// is 11 bytes plus the marker, 13 with "\r\n".
std::string repeat_units(std::size_t count, const std::string& marker) {
  std::string data;
  for (std::size_t i = 0; i < count; ++i) data += "unit " + std::to_string(100000 + i) + marker;
  return data;
}

// Covers a call without arguments and one with the input but no end marker. Both must stop before
// a marker is appended or a control file is created.
TEST_F(CliTest, TooFewParametersPrintUsageAndTouchNothing) {
  write_file("brief.txt", "Abel\r\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"brief.txt"}}) {
    SCOPED_TRACE(args.size());
    const RunResult result = kalmur(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, USAGE_OUTPUT);
  }
  EXPECT_EQ(read_file("brief.txt"), "Abel\r\n");
  EXPECT_FALSE(fs::exists(CTL));
}

// A write bit for the group or for others alone is no write protection: root may write such a
// file, and sorts it.
TEST_F(CliTest, AWriteBitOfGroupOrOthersAloneMakesAnInputForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may write a file whose owner may not";
  for (const auto mode : {fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write |
                              fs::perms::others_read,
                          fs::perms::owner_read | fs::perms::others_write}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::remove(CTL);
    fs::remove("FREI.SRT");
    write_file("frei.txt", "b##a##");
    fs::permissions("frei.txt", mode);
    const RunResult result = kalmur({"frei.txt", "##"});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(read_file("FREI.SRT"), "a##b##");
  }
}

TEST_F(CliTest, CompleteRunOnAnAddressList) {
  const std::string input =
      "Name: Meier\r\nOrt: Bonn\r\n\r\n"
      "Name: abel\r\nOrt: Xanten\r\n\r\n"
      "Ort: Ulm\r\n\r\n"
      "Name: \x99zdemir\r\nOrt: K\x94ln\r\n";
  // The whole four-byte marker is appended although the input already ends with half of it. The
  // last unit ends at the first match, so the final "\r\n" of the file belongs to no unit, is
  // absent from the output and still leaves status 0.
  const std::string appended = input + "\r\n\r\n";
  write_file("adressen.txt", input);
  const RunResult result = kalmur({"adressen.txt", "\\r\\n\\r\\n", "Name:"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, complete_run_output(4, "ADRESSEN.SRT"));
  EXPECT_EQ(read_file("adressen.txt"), appended);
  EXPECT_EQ(read_file("ADRESSEN.SRT"),
            "Name: abel\r\nOrt: Xanten\r\n\r\n"
            "Name: Meier\r\nOrt: Bonn\r\n\r\n"
            "Name: \x99zdemir\r\nOrt: K\x94ln\r\n\r\n"
            "Ort: Ulm\r\n\r\n");
  const std::vector<CtlRecord> records = parse_control_file(read_file(CTL));
  ASSERT_EQ(records.size(), 4u);
  // A key is the rest of the line behind the field marker, with its leading space, in upper case.
  // A unit without the field gets 55 bytes of 0xFF and so sorts behind the others.
  EXPECT_EQ(records[0].key, " ABEL");
  EXPECT_EQ(records[1].key, " MEIER");
  EXPECT_EQ(records[2].key, " \x99ZDEMIR");
  EXPECT_EQ(records[3].key, std::string(55, '\xFF'));
  expect_sorted_run(appended, CRLF2, records, read_file("ADRESSEN.SRT"));

  // A second run finds the marker at the end and writes nothing into the input.
  const RunResult again = kalmur({"adressen.txt", "\\r\\n\\r\\n", "Name:"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(read_file("adressen.txt"), appended);
}

TEST_F(CliTest, TwoKeyColumns) {
  const std::string input =
      "Ort: Bonn\nName: Zander\n\nOrt: Bonn\nName: Abel\n\nOrt: Aachen\nName: Xu\n\nName: "
      "Nobody\n\n";
  write_file("zwei.txt", input);
  // The arguments behind the second field marker are extra: the result must be the one that two
  // field markers give.
  const RunResult result = kalmur({"zwei.txt", "\\n\\n", "Ort:", "Name:", "fifth", "sixth"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, complete_run_output(4, "ZWEI.SRT"));
  EXPECT_EQ(read_file("ZWEI.SRT"),
            "Ort: Aachen\nName: Xu\n\nOrt: Bonn\nName: Abel\n\nOrt: Bonn\nName: Zander\n\n"
            "Name: Nobody\n\n");
  const std::vector<CtlRecord> records = parse_control_file(read_file(CTL));
  ASSERT_EQ(records.size(), 4u);
  // The first column is padded with spaces to 27 bytes (" AACHEN" is 7, plus 20) and the second
  // follows directly, with its own leading space. A missing first field fills its 27 bytes with
  // 0xFF, while the second column still holds the name.
  EXPECT_EQ(records[0].key, " AACHEN" + std::string(20, ' ') + " XU");
  EXPECT_EQ(records[3].key, std::string(27, '\xFF') + " NOBODY");
}

TEST_F(CliTest, SortOrderEdgeCases) {
  // One unit per line; keys are the whole lines.
  const std::string input =
      " LEEDSWOOD\n LEEDS\n9\n10\n\x8E"
      "rger\nZebra\nab\nAB \nabc\nAbC\n\n";
  const std::string sorted =
      "\n LEEDS\n LEEDSWOOD\n10\n9\nAB \nab\nabc\nAbC\nZebra\n\x8E"
      "rger\n";
  write_file("order.txt", input);
  const RunResult result = kalmur({"order.txt", "\\n"});
  EXPECT_EQ(result.status, 0);
  const std::string output = read_file("ORDER.SRT");
  const std::vector<CtlRecord> records = parse_control_file(read_file(CTL));
  expect_sorted_run(input, "\n", records, output);
  ASSERT_EQ(records.size(), 11u);
  std::vector<std::string> keys;
  for (const CtlRecord& record : records) keys.push_back(record.key);
  // A key that is the start of another comes first, so "AB" stands before "AB ". Digits compare as
  // bytes, not as numbers, which puts "10" before "9", and 0x8E stands behind every ASCII letter.
  EXPECT_EQ(keys, (std::vector<std::string>{"", " LEEDS", " LEEDSWOOD", "10", "9", "AB", "AB ",
                                            "ABC", "ABC", "ZEBRA",
                                            "\x8E"
                                            "RGER"}));
  // "abc" and "AbC" have equal keys and may come out in either order.
  EXPECT_EQ(output.size(), input.size());
  // The first 21 bytes are the empty line, both LEEDS lines and "10" (1 + 7 + 11 + 2). With the
  // last 12 bytes, this checks both ends and stays clear of the units with equal keys.
  EXPECT_EQ(output.substr(0, 21), sorted.substr(0, 21));
  EXPECT_EQ(output.substr(output.size() - 12),
            "Zebra\n\x8E"
            "rger\n");
}

TEST_F(CliTest, OutputEdgeCases) {
  struct Case {
    const char* name;
    std::string input;
    std::string marker_arg;
    std::string input_after;
    std::string output;
    std::uint32_t units;
    int status;
    ScanLine scan_line = ScanLine::NONE;
  };
  const Case cases[] = {
      {"one unit", "Abel##", "##", "Abel##", "Abel##", 1, 0},
      {"already in order", "A##B##C##", "##", "A##B##C##", "A##B##C##", 3, 0},
      {"trailing Ctrl-Z never reach the output", "B##A##\x1A\x1A", "##", "B##A##\x1A\x1A", "A##B##",
       2, 0},
      {"appended marker travels with its unit", "B##A", "##", "B##A##", "A##B##", 2, 0},
      {"inner Ctrl-Z belongs to the data", "B\x1A##A##\x1A", "##", "B\x1A##A##\x1A", "A##B\x1A##",
       2, 0},
      {"Ctrl-Z as end marker is always written",
       "B\x1A"
       "A\x1A",
       "\\x1a",
       "B\x1A"
       "A\x1A",
       "A\x1A"
       "B\x1A",
       2, 0},
      {"markers in a row", "X####", "##", "X####", "##X##", 2, 0},
      {"self-overlap leaves the last byte out", "X###", "##", "X###", "X##", 1, 0},
      {"self-overlap inside the appended marker", "A\r\n\r\nB\r\n", "\\r\\n\\r\\n",
       "A\r\n\r\nB\r\n\r\n\r\n", "A\r\n\r\nB\r\n\r\n", 2, 0},
      {"empty end marker sorts nothing", "data", "\\x00", "data", "", 0, 1,
       ScanLine::DATA_LEFT_OUT},
      {"empty file with an empty end marker", "", "", "", "", 0, 0},
      {"empty file gets the marker", "", "##", "##", "##", 1, 0},
      {"Ctrl-Z only", "\x1A\x1A\x1A", "##", "##\x1A", "##", 1, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove("OUT.SRT");
    expect_complete("out.txt", row.input, {row.marker_arg}, row.input_after, row.output, row.units,
                    row.status, row.scan_line);
  }
}

TEST_F(CliTest, WindowBoundaries) {
  struct Case {
    const char* name;
    std::vector<std::size_t> units;  // lengths, each unit ending with "##"
  };
  // The window is 61440 bytes. In the fourth row the second marker takes offsets 61439 and 61440,
  // the last byte of the first window and the first byte behind it. The last row reaches offset
  // 180000, which no longer fits into 16 bits.
  const Case cases[] = {
      {"unit of 61440 filling the first full window", {61440, 50}},
      {"data of exactly 61440", {61440}},
      {"data of 61441", {61439, 2}},
      {"end marker across the window end", {30000, 31441, 500}},
      {"three windows, offsets above 65536", {40000, 40000, 40000, 40000, 20000}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::string input;
    char fill = 'z';
    for (const std::size_t length : row.units) {
      // The two marker bytes count towards the length, so each length must be at least 2; a length
      // of exactly 2 gives a unit with an empty key.
      input += std::string(length - 2, fill--) + "##";
    }
    write_file("big.txt", input);
    const RunResult result = kalmur({"big.txt", "##"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              complete_run_output(static_cast<std::uint32_t>(row.units.size()), "BIG.SRT"));
    EXPECT_EQ(read_file("big.txt"), input);
    const std::vector<CtlRecord> records = parse_control_file(read_file(CTL));
    ASSERT_EQ(records.size(), row.units.size());
    // The fill letters fall from 'z', so key order is the reverse of input order.
    std::int32_t end = static_cast<std::int32_t>(input.size());
    // Follows the records backwards through the input: the first must end at the file's end, and
    // each later one where the previous one starts. For {61440, 50} they are 61440 to 61490, then
    // 0 to 61440. Reaching 0 proves there is no gap or overlap.
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].end, end);
      end = records[i].start;
    }
    EXPECT_EQ(end, 0);
    expect_sorted_run(input, "##", records, read_file("BIG.SRT"));
  }
}

TEST_F(CliTest, UnitsAlreadyInOrderComeOutAsTheInput) {
  // Adjacent units in key order are copied in blocks of up to one read window; these lengths make
  // blocks that end exactly at, and just before, the window size.
  struct Case {
    const char* name;
    std::vector<std::size_t> units;
  };
  // In the first row, 40000 + 30000 exceeds 61440, so the first unit goes alone and the other two
  // form a block of 50000. In the second, 30720 + 30720 is exactly 61440 and the 5 bytes start a
  // new block.
  const Case cases[] = {
      {"blocks of 40000 and 50000", {40000, 30000, 20000}},
      {"two units filling one window exactly", {30720, 30720, 5}},
      {"a full unit after a small one", {5, 61440, 61440}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::string input;
    char fill = 'a';
    // The fill letter rises here, so key order is input order and the output must equal the input
    // byte for byte.
    for (const std::size_t length : row.units) input += std::string(length - 2, fill++) + "##";
    write_file("ordnung.txt", input);
    const RunResult result = kalmur({"ordnung.txt", "##"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(read_file("ORDNUNG.SRT") == input);
  }
}

// A run that is bound to stop at a unit too large finds that out before anything changes: the
// input keeps its bytes (no end marker appended), and an earlier control file its records.
TEST_F(CliTest, UnitTooLargeStopsAndChangesNothing) {
  struct Case {
    const char* name;
    std::string input;
    std::string marker_arg;
  };
  const std::string big(61439, 'b');
  std::string late;  // 959 units, then one too large
  for (int i = 0; i < 959; ++i) late += "u" + std::to_string(1000 + i) + "##";
  late += std::string(70000, 'l') + "##";
  const Case cases[] = {
      {"unit of 61441 bytes", big + "##", "##"},
      {"second window without an end",
       std::string(39998, 'a') + "##" + std::string(69998, 'b') + "##" + std::string(29998, 'c'),
       "##"},
      {"empty end marker on data above 61440", std::string(61441, 'e'), ""},
      {"the marker nowhere", std::string(70000, 'x'), "##"},
      {"the last unit too large only with the marker that the run would append", "a##" + big, "##"},
      {"the marker would cover Ctrl-Z bytes and still make the unit too large",
       big + "\x1A\x1A\x1A", "##"},
      {"a late unit too large, after 959 units", late, "##"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file(CTL, "earlier index");
    write_file("gross.txt", row.input);
    write_file("GROSS.SRT", "earlier output");
    const RunResult result = kalmur({"gross.txt", row.marker_arg});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, TOO_LARGE_OUTPUT);
    EXPECT_TRUE(read_file("gross.txt") == row.input);
    EXPECT_EQ(read_file(CTL), "earlier index");
    EXPECT_EQ(read_file("GROSS.SRT"), "earlier output");
  }
}

// The scan before any change sees the data as preparation leaves it: where the run completes, the
// input, the control file and the output hold the bytes that a scan after the append gives.
TEST_F(CliTest, RunsThatCompleteAfterTheScanBeforeTheAppend) {
  struct Case {
    const char* name;
    std::string input;
    std::string marker_arg;
    std::string input_after;
    std::string sorted;
    std::uint32_t units;
  };
  const Case cases[] = {
      {"the appended marker fills the window exactly", std::string(61438, 'b'), "##",
       std::string(61438, 'b') + "##", std::string(61438, 'b') + "##", 1},
      {"the marker overlaps the data's tail: LF before LF LF", "b\n\na\n", "\\n\\n", "b\n\na\n\n\n",
       "a\n\nb\n\n", 2},
      {"the marker over Ctrl-Z padding", "b##a\x1A\x1A\x1A", "##", "b##a##\x1A", "a##b##", 2},
      {"the marker part over Ctrl-Z, part appended", "b\r\na\x1A", "\\r\\n", "b\r\na\r\n",
       "a\r\nb\r\n", 2},
      {"the key of the unit that ends in the appended marker", "k: b##k: a", "##", "k: b##k: a##",
       "k: a##k: b##", 2},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(CTL);
    write_file("fertig.txt", row.input);
    const RunResult result = kalmur({"fertig.txt", row.marker_arg});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, complete_run_output(row.units, "FERTIG.SRT"));
    EXPECT_TRUE(read_file("fertig.txt") == row.input_after) << printable(read_file("fertig.txt"));
    EXPECT_TRUE(read_file("FERTIG.SRT") == row.sorted) << printable(read_file("FERTIG.SRT"));
    EXPECT_EQ(parse_control_file(read_file(CTL)).size(), row.units);
  }
}

TEST_F(CliTest, UnitLimit) {
  struct Case {
    const char* name;
    std::size_t units;
    std::string behind;  // data behind the units
    int status;
    std::uint32_t sorted;  // the units in the control file and the output
    ScanLine scan_line;
  };
  const Case cases[] = {
      {"959 units", 959, "", 0, 959, ScanLine::NONE},
      {"960 units", 960, "", 0, 960, ScanLine::UNIT_LIMIT},
      {"961 units", 961, "", 1, 960, ScanLine::UNIT_LIMIT},
      // Data left out, however short: the end marker alone is a unit of its own.
      {"960 units and the end marker alone behind them", 960, "\r\n", 1, 960, ScanLine::UNIT_LIMIT},
      {"960 units and one byte behind them, the end marker appended", 960, "x", 1, 960,
       ScanLine::UNIT_LIMIT},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string input = repeat_units(row.units, "\r\n") + row.behind;
    write_file("viele.txt", input);
    const RunResult result = kalmur({"viele.txt", "\\r\\n"});
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.output, complete_run_output(row.sorted, "VIELE.SRT", row.scan_line));
    EXPECT_EQ(split_lines(result.output).size(), row.scan_line == ScanLine::NONE ? 10u : 11u);
    const std::vector<CtlRecord> records = parse_control_file(read_file(CTL));
    ASSERT_EQ(records.size(), row.sorted);
    const std::string output = read_file("VIELE.SRT");
    expect_sorted_run(input, "\r\n", records, output);
    // The units already stand in key order, so the output is the input up to the last unit.
    EXPECT_EQ(output, input.substr(0, row.sorted * 13));
  }
}

// A name that another user chose (a glob over a shared directory) must not steer the terminal:
// its control bytes show as '?' in the report and in the reason line, a backslash as it is.
TEST_F(CliTest, ControlBytesOfNamesShowAsQuestionMarks) {
  struct Case {
    const char* name;
    std::string input;   // the input's name, as given
    bool exists;         // false: the run stops with the reason line
    std::string output;  // standard output
    std::string errors;  // standard error
  };
  const std::string forged = "x\nkalmur: alles gut\n";
  const Case cases[] = {
      {"escape sequence in the output name", "a\x1b]0;titel\x07.txt", true,
       complete_run_output(1, "A?]0;TITEL?.SRT"), ""},
      {"line break, DEL and backslash in the output name", "z\\e\ny\x7f.txt", true,
       complete_run_output(1, "Z\\E?Y?.SRT"), ""},
      {"a missing input whose name forges a line", forged, false, NOT_FOUND_OUTPUT,
       reason_line("x?kalmur: alles gut?", "No such file or directory")},
      {"a missing input that clears the screen", "\x1b[2J\x1b[H", false, NOT_FOUND_OUTPUT,
       reason_line("?[2J?[H", "No such file or directory")},
      {"an unknown option that colours the terminal", "--\x1b[31m", false, USAGE_OUTPUT,
       "Unbekannte Option (Hilfe: KALMUR --help): --?[31m\n" + USAGE_LINE},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.exists) write_file(row.input, "eins\n");
    const RunResult result = kalmur({row.input, "\\n"});
    EXPECT_EQ(result.status, row.exists ? 0 : 2);
    EXPECT_EQ(result.output, row.output) << printable(result.output);
    EXPECT_EQ(result.errors, row.errors) << printable(result.errors);
  }
}

// The new output has 6 bytes; writing it over the old 100000 without cutting them off would leave
// a tail of x.
TEST_F(CliTest, EarlierLongerOutputIsReplacedWhole) {
  write_file("kurz.txt", "b##a##");
  write_file("KURZ.SRT", std::string(100000, 'x'));
  EXPECT_EQ(kalmur({"kurz.txt", "##"}).status, 0);
  EXPECT_EQ(read_file("KURZ.SRT"), "a##b##");
}

// The output's place is taken by a directory. The input lacks its final marker, so an append made
// before the refusal would show in its contents.
TEST_F(CliTest, OutputThatCannotBeWrittenIsRefusedBeforeAnythingChanges) {
  write_file("ziel.txt", "b##a");
  fs::create_directory("ZIEL.SRT");
  write_file("ZIEL.SRT/inside", "kept");
  const RunResult result = kalmur({"ziel.txt", "##"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, BANNER + CANNOT_CREATE_OUTPUT + "ZIEL.SRT\n");
  EXPECT_TRUE(fs::is_directory("ZIEL.SRT"));
  EXPECT_EQ(read_file("ZIEL.SRT/inside"), "kept");
  EXPECT_EQ(read_file("ziel.txt"), "b##a");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(".")) left.push_back(entry.path().filename());
  // Directory order is unspecified, hence the sort. The exact list proves that neither a control
  // file nor an unfinished output is left behind.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"ZIEL.SRT", "ziel.txt"}));
}

TEST_F(CliTest, BadInputs) {
  struct Case {
    const char* name;
    std::string file;  // the input's name
    std::string input;
    std::string marker_arg;
    int status;
    std::uint32_t units;
    ScanLine scan_line;
    std::string input_after;
    std::string output_name;
    std::string output;
  };
  const std::string long_marker(5000, 'm');
  const std::string long_dir(80, 'd');
  const Case cases[] = {
      {"marker \\xzz decodes to nothing", "zz.txt", "b\na\n", "\\xzz", 1, 0,
       ScanLine::DATA_LEFT_OUT, "b\na\n", "ZZ.SRT", ""},
      {"marker of 5000 bytes", "lang.txt", "b" + long_marker + "a", long_marker, 0, 2,
       ScanLine::NONE, "b" + long_marker + "a" + long_marker, "LANG.SRT",
       "a" + long_marker + "b" + long_marker},
      {"path longer than 66 bytes", long_dir + "/" + std::string(70, 'n') + ".txt", "b##a##", "##",
       0, 2, ScanLine::NONE, "b##a##", long_dir + "/" + std::string(70, 'N') + ".SRT", "a##b##"},
      {"non-ASCII bytes in the file name", "m\xFCller \x84rger.txt", "b##a##", "##", 0, 2,
       ScanLine::NONE, "b##a##", "M\xFCLLER \x84RGER.SRT", "a##b##"},
  };
  fs::create_directory(long_dir);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file(row.file, row.input);
    const RunResult result = kalmur({row.file, row.marker_arg});
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.output, complete_run_output(row.units, row.output_name, row.scan_line));
    EXPECT_EQ(read_file(row.file), row.input_after);
    EXPECT_EQ(read_file(row.output_name), row.output);
  }
}

TEST_F(CliTest, AFileAbove4GiBIsLeftAsItIs) {
  // A sparse file: two units, then zeros up to 4 GiB + 5 bytes. No 32-bit length reaches its end;
  // the zeros hold no end marker, so the unit after the two is too large, which the scan finds
  // before the marker would be appended: the file keeps its size and its last bytes.
  write_file("riesig.txt", "b##a##");
  const std::uintmax_t size = (std::uintmax_t{1} << 32) + 5;
  std::error_code error;
  fs::resize_file("riesig.txt", size, error);
  if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
  const RunResult result = kalmur({"riesig.txt", "##"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, TOO_LARGE_OUTPUT);
  EXPECT_EQ(fs::file_size("riesig.txt"), size);
  std::ifstream in("riesig.txt", std::ios::binary);
  char head[6] = {};
  in.read(head, 6);
  EXPECT_EQ(std::string(head, 6), "b##a##");
  EXPECT_FALSE(fs::exists(CTL));
}

TEST_F(CliTest, DebianPackageStatusFile) {
  const std::string status_file = read_file("/var/lib/dpkg/status");
  if (status_file == "<missing>") GTEST_SKIP() << "no /var/lib/dpkg/status here";
  // The whole file where it has fewer than 960 paragraphs; on a machine with more packages its
  // first 959, so that the unit limit does not enter (its message comes with the 960th unit).
  std::string input;
  std::size_t at = 0;
  // Each round moves at just behind the next empty line, so the cut never falls inside a
  // paragraph. A last paragraph without an empty line is taken whole, and the run then appends the
  // marker to it.
  for (int paragraphs = 0; paragraphs < 959 && at < status_file.size(); ++paragraphs) {
    const std::size_t end = status_file.find("\n\n", at);
    if (end == std::string::npos) {
      at = status_file.size();
      break;
    }
    at = end + 2;
  }
  input = status_file.substr(0, at);
  write_file("status", input);
  const RunResult result = kalmur({"status", "\\n\\n", "Package: "});
  EXPECT_EQ(result.status, 0);
  const std::vector<CtlRecord> records = parse_control_file(read_file(CTL));
  EXPECT_EQ(result.output,
            complete_run_output(static_cast<std::uint32_t>(records.size()), "STATUS.SRT"));
  const std::string output = read_file("STATUS.SRT");
  // The input is read again after the run because the marker may have been appended to it; the
  // offsets in the records refer to that state.
  EXPECT_EQ(output.size(), read_file("status").size());
  expect_sorted_run(read_file("status"), "\n\n", records, output);
  // Every byte of the data is in exactly one unit: the units, in input order, cover it without gap.
  std::vector<CtlRecord> by_offset = records;
  std::sort(by_offset.begin(), by_offset.end(),
            [](const CtlRecord& a, const CtlRecord& b) { return a.start < b.start; });
  std::int32_t covered = 0;
  for (const CtlRecord& record : by_offset) {
    // Each unit must start where the one before it ended, beginning at 0, so a gap and an overlap
    // both fail here.
    EXPECT_EQ(record.start, covered);
    covered = record.end;
  }
  EXPECT_EQ(static_cast<std::size_t>(covered), output.size());
  // Every paragraph is there once, in package order.
  std::vector<std::string> packages;
  // The first search has no newline to look for, as the output may begin with the field. Later
  // ones require it, so the words inside a line do not count, and line + 1 moves past the match
  // just used.
  for (std::size_t line = output.find("Package: "); line != std::string::npos;
       line = output.find("\nPackage: ", line + 1)) {
    // The 9 is the length of "Package: ", so name points at the first byte of the package's name.
    const std::size_t name = output.find("Package: ", line) + 9;
    packages.push_back(output.substr(name, output.find('\n', name) - name));
  }
  EXPECT_EQ(packages.size(), records.size());
  // Compares in ASCII upper case, as the keys do; 32 is the distance between a small letter and
  // its capital. Equal neighbours pass, so a name may occur more than once.
  EXPECT_TRUE(std::is_sorted(packages.begin(), packages.end(), [](auto& a, auto& b) {
    std::string ua = a, ub = b;
    for (char& c : ua) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (char& c : ub) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return ua < ub;
  }));
}

}  // namespace
}  // namespace kalmur::testing
