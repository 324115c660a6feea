// End-to-end tests of runs beyond the limits (--no-limits), of the options before the input name,
// and of the hints that runs within the limits print on standard error.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/process.h"
#include "support/temp_dir.h"

namespace kalmur::testing {
namespace {

namespace fs = std::filesystem;

// Twenty thousand package paragraphs in random order, with names that repeat (equal keys), in
// both letter cases, with bytes above 0x7F, some paragraphs without a Package: field and some
// larger than the read window, one of them far larger than the scan's window.
std::string generated_paragraphs() {
  std::mt19937 random(19);
  std::string data;
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    const int letters = 1 + static_cast<int>(random() % 6);
    for (int l = 0; l < letters; ++l) name += static_cast<char>('a' + random() % 4);
    if (random() % 10 == 0) name[0] = static_cast<char>(name[0] - 'a' + 'A');
    if (random() % 50 == 0) name += "\x81";
    std::string paragraph;
    if (random() % 40 != 0) paragraph += "Package: " + name + "\n";
    paragraph += "Version: " + std::to_string(i) + "\n";
    std::size_t filler = 20 + random() % 100;
    if (i % 1000 == 500) filler = 61441 + random() % 20000;
    if (i == 12345) filler = 700000;
    paragraph += "Description: " + std::string(filler, 'd') + "\n";
    if (i % 997 == 0) paragraph = "Description: first\n" + paragraph;
    data += paragraph + "\n";
  }
  return data;
}

class NoLimitsTest : public TempDirTest {
 protected:
  RunResult kalmur(const std::vector<std::string>& args) {
    return run_program(KALMUR_BINARY, args);
  }

  // Runs the fault binary with switches on args, held before operation k; once it is held there,
  // sends it signal and lets it go on. How the run ended; nullopt where it was not held there or
  // did not end.
  static std::optional<ChildEnd> signalled_while_held(const std::string& switches, unsigned long k,
                                                      const std::vector<std::string>& args,
                                                      int signal) {
    std::vector<std::string> held{switches + "pause:" + std::to_string(k)};
    held.insert(held.end(), args.begin(), args.end());
    Child run(KALMUR_FAULT_BINARY, held);
    if (!run.wait_stopped() || !run.send(signal) || !run.resume()) return std::nullopt;
    return run.wait();
  }

  // Every entry of the current directory.
  static std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(NoLimitsTest, TwentyThousandParagraphsSortAsTheModelSays) {
  const std::string input = generated_paragraphs();
  write_file("packages", input);
  const RunResult result = kalmur({"--no-limits", "packages", "\\n\\n", "Package: "});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, complete_run_output(20000, "PACKAGES.SRT"));
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(read_file("packages") == input);

  const std::vector<ModelUnit> model = model_sort(input, "\n\n", "Package: ");
  ASSERT_EQ(model.size(), 20000u);
  const std::vector<CtlRecord> records = parse_control_file(read_file(CTL));
  ASSERT_EQ(records.size(), model.size());
  std::string expected_output;
  for (std::size_t i = 0; i < model.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].key, model[i].key);
    EXPECT_EQ(records[i].start, static_cast<std::int32_t>(model[i].start));
    EXPECT_EQ(records[i].end, static_cast<std::int32_t>(model[i].end));
    expected_output += input.substr(model[i].start, model[i].end - model[i].start);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_TRUE(read_file("PACKAGES.SRT") == expected_output);
  EXPECT_EQ(entries(), (std::vector<std::string>{"KALMUR.CTL", "PACKAGES.SRT", "packages"}));
}

TEST_F(NoLimitsTest, ARunThatMergesGivesWhatTheRunInMemoryGives) {
  const std::string input = generated_paragraphs();
  fs::create_directory("memory");
  write_file("memory/packages", input);
  fs::current_path("memory");
  ASSERT_EQ(kalmur({"--no-limits", "packages", "\\n\\n", "Package: "}).status, 0);
  fs::current_path("..");
  const std::string sorted = read_file("memory/PACKAGES.SRT");
  const std::string control = read_file("memory/KALMUR.CTL");
  ASSERT_EQ(control.size(), 20000u * 64);

  struct Case {
    const char* name;
    std::string mode;  // of the fault binary: the budgets, the kind of merge storage
  };
  const Case cases[] = {
      {"runs of 64 records, unnamed storage", "merge:64,count"},
      {"runs of 1000 records, named storage", "merge:1000,named,count"},
      {"runs of 7 records", "merge:7,count"},
      {"runs within 65536 bytes: the longer units copied from the input",
       "merge:100000:65536,count"},
      {"runs within 3 MB, named storage", "merge:100000:3000000,named,count"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all("merged");
    fs::create_directory("merged");
    write_file("merged/packages", input);
    fs::current_path("merged");
    const RunResult result = run_program(
        KALMUR_FAULT_BINARY, {row.mode, "--no-limits", "packages", "\\n\\n", "Package: "});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, complete_run_output(20000, "PACKAGES.SRT"));
    EXPECT_TRUE(read_file("PACKAGES.SRT") == sorted);
    EXPECT_TRUE(read_file(CTL) == control);
    EXPECT_EQ(entries(), (std::vector<std::string>{"KALMUR.CTL", "PACKAGES.SRT", "packages"}));
    fs::current_path("..");
  }
}

// Where the file system has no unnamed files, the merge storage has a name only between its
// creation and its removal, which follows at once: a SIGKILL at any later point of a merging run
// leaves none of the storage behind. The output is unnamed here, so nothing at all is left.
TEST_F(NoLimitsTest, AKillLeavesNoNamedMergeStorage) {
  const std::string input = generated_paragraphs();
  write_file("packages", input);
  const std::vector<std::string> args{"--no-limits", "packages", "\\n\\n", "Package: "};
  const unsigned long operations = count_operations(args, "named-storage,merge:500,");
  ASSERT_GT(operations, 0U) << "a complete run failed";
  fs::remove(CTL);
  fs::remove("PACKAGES.SRT");
  write_file("packages", input);
  // Kills spread over the run, from before the storage is made to the output's rename.
  for (unsigned long k = operations / 20; k + 3 <= operations; k += operations / 12 + 1) {
    SCOPED_TRACE("killed before operation " + std::to_string(k) + " of " +
                 std::to_string(operations));
    const std::optional<ChildEnd> end =
        signalled_while_held("named-storage,merge:500,", k, args, SIGKILL);
    ASSERT_TRUE(end.has_value() && end->signaled && end->signal_number == SIGKILL);
    for (const std::string& name : entries()) {
      EXPECT_TRUE(name == "packages" || name == CTL || name == "PACKAGES.SRT") << name;
    }
  }
}

// A run that merges writes its records over an earlier, longer control file; a stop signal at any
// point leaves the file untouched (before the run's changes begin) or holding the records written
// up to the signal and nothing of the earlier file, as though the run had emptied it first.
TEST_F(NoLimitsTest, AStopSignalLeavesNoEarlierRecordsBehindThoseWritten) {
  const std::string input = generated_paragraphs();
  write_file("packages", input);
  const std::vector<std::string> args{"--no-limits", "packages", "\\n\\n", "Package: "};
  const unsigned long operations = count_operations(args, "merge:500,");
  ASSERT_GT(operations, 0U) << "a complete run failed";
  const std::string records = read_file(CTL);
  const std::string earlier(records.size() + 100 * 64, 'x');
  for (unsigned long k = operations / 20; k + 3 <= operations; k += operations / 12 + 1) {
    SCOPED_TRACE("signalled before operation " + std::to_string(k) + " of " +
                 std::to_string(operations));
    write_file(CTL, earlier);
    const std::optional<ChildEnd> end = signalled_while_held("merge:500,", k, args, SIGTERM);
    ASSERT_TRUE(end.has_value()) << "the run was not held there or did not end";
    const std::string control = read_file(CTL);
    EXPECT_TRUE(control == earlier || records.compare(0, control.size(), control) == 0)
        << "KALMUR.CTL holds " << control.size() << " bytes that are not the records written";
  }
}

// Segments stored on a thread of their own while the scan goes on: a stop signal at points spread
// over the run, the store beside it then perhaps in the middle of a write, ends the run by that
// signal with the input whole, no storage and no output left, and the control file untouched or
// holding only records of the new run (the store's writes go to the storage alone).
TEST_F(NoLimitsTest, AStopSignalWhileASegmentIsStoredBesideLeavesTheFilesClean) {
  std::mt19937 random(11);
  std::string input;
  for (int i = 0; i < 60000; ++i) input += std::to_string(random() % 100000) + ":" + "x\n";
  const std::vector<std::string> args{"--no-limits", "zeilen.txt", "\\n"};
  // The storage unnamed, and named where the file system has no unnamed files.
  for (const std::string mode :
       {"background,merge:8000:40000,", "named-storage,background,merge:8000:40000,"}) {
    SCOPED_TRACE(mode);
    write_file("zeilen.txt", input);
    fs::remove(CTL);
    const unsigned long operations = count_operations(args, mode);
    ASSERT_GT(operations, 0U) << "a complete run failed";
    const std::string records = read_file(CTL);
    ASSERT_TRUE(read_file("ZEILEN.SRT").size() == input.size());
    fs::remove("ZEILEN.SRT");
    const std::string earlier(records.size() + 100 * 64, 'x');
    for (unsigned long k = operations / 30; k + 3 <= operations; k += operations / 14 + 1) {
      SCOPED_TRACE("signalled before operation " + std::to_string(k) + " of " +
                   std::to_string(operations));
      write_file(CTL, earlier);
      const std::optional<ChildEnd> end = signalled_while_held(mode, k, args, SIGTERM);
      ASSERT_TRUE(end.has_value()) << "the run was not held there or did not end";
      EXPECT_TRUE(end->signaled && end->signal_number == SIGTERM) << end->describe();
      EXPECT_EQ(entries(), (std::vector<std::string>{CTL, "zeilen.txt"}));
      EXPECT_TRUE(read_file("zeilen.txt") == input);
      const std::string control = read_file(CTL);
      EXPECT_TRUE(control == earlier || records.compare(0, control.size(), control) == 0)
          << "KALMUR.CTL holds " << control.size() << " bytes that are not the records written";
    }
  }
}

// Paragraphs of 600 to 2000 bytes in random order, a few of 300000 bytes among them: too long on
// average to be held, so the writer reads them from the input, many at once, on worker threads in
// the program; in one run, merged from short runs, and copied through the buffer alone.
TEST_F(NoLimitsTest, LongParagraphsAreReadFromTheInputManyAtOnce) {
  std::mt19937 random(23);
  std::string input;
  for (int i = 0; i < 5000; ++i) {
    const std::size_t filler = i % 1500 == 700 ? 300000 : 600 + random() % 1400;
    input += "Package: " + std::to_string(random() % 3000) + "\nVersion: " + std::to_string(i) +
             "\nDescription: " + std::string(filler, static_cast<char>('a' + i % 26)) + "\n\n";
  }
  std::string sorted;
  for (const ModelUnit& unit : model_sort(input, "\n\n", "Package: ")) {
    sorted += input.substr(unit.start, unit.end - unit.start);
  }
  struct Case {
    const char* name;
    const char* binary;
    std::vector<std::string> mode;  // of the fault binary
  };
  const Case cases[] = {
      {"one run", KALMUR_BINARY, {}},
      {"runs of 700 records, merged", KALMUR_FAULT_BINARY, {"merge:700,count"}},
      {"one run, through the buffer", KALMUR_FAULT_BINARY, {"buffered,count"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all("run");
    fs::create_directory("run");
    write_file("run/packages", input);
    fs::current_path("run");
    std::vector<std::string> args = row.mode;
    for (const char* word : {"--no-limits", "packages", "\\n\\n", "Package: "}) {
      args.push_back(word);
    }
    const RunResult result = run_program(row.binary, args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, complete_run_output(5000, "PACKAGES.SRT"));
    EXPECT_TRUE(read_file("PACKAGES.SRT") == sorted);
    EXPECT_TRUE(read_file("packages") == input);
    EXPECT_EQ(entries(), (std::vector<std::string>{"KALMUR.CTL", "PACKAGES.SRT", "packages"}));
    fs::current_path("..");
  }
}

TEST_F(NoLimitsTest, OptionsStandBeforeTheInputName) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output_name;
  };
  const Case cases[] = {
      {"-- ends the options", {"--", "--no-limits", "##"}, "--NO-LIMITS.SRT"},
      {"--no-limits, then --", {"--no-limits", "--", "--no-limits", "##"}, "--NO-LIMITS.SRT"},
      {"a path that begins with ./", {"./--no-limits", "##"}, "./--NO-LIMITS.SRT"},
      {"--no-limits twice",
       {"--no-limits", "--no-limits", "--", "--no-limits", "##"},
       "--NO-LIMITS.SRT"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file("--no-limits", "b##a##");
    fs::remove("--NO-LIMITS.SRT");
    const RunResult result = kalmur(row.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, complete_run_output(2, row.output_name));
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(read_file("--NO-LIMITS.SRT"), "a##b##");
  }
  // After the input name nothing is an option: here --no-limits is the field marker.
  const RunResult late = kalmur({"--", "--no-limits", "##", "--no-limits"});
  EXPECT_EQ(late.status, 0);
  EXPECT_EQ(parse_control_file(read_file(CTL))[0].key, std::string(55, '\xFF'));
}

TEST_F(NoLimitsTest, UnknownOptionIsAUsageStopThatNamesIt) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string unknown;
  };
  const Case cases[] = {
      {"an unknown option", {"--xyz", "in.txt", "##"}, "--xyz"},
      {"a misspelt --no-limits", {"--no-limit", "in.txt", "##"}, "--no-limit"},
      {"an unknown option after --no-limits", {"--no-limits", "--sort", "in.txt", "##"}, "--sort"},
      {"an unknown option alone", {"--xyz"}, "--xyz"},
  };
  write_file("in.txt", "b##a");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const RunResult result = kalmur(row.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, USAGE_OUTPUT);
    EXPECT_EQ(result.errors,
              "Unbekannte Option (Hilfe: KALMUR --help): " + row.unknown + "\n" + USAGE_LINE);
    EXPECT_EQ(entries(), std::vector<std::string>{"in.txt"});
    EXPECT_EQ(read_file("in.txt"), "b##a");
  }
  // Options that leave too few parameters: the usage stop as without them.
  const RunResult alone = kalmur({"--no-limits", "in.txt"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.output, USAGE_OUTPUT);
  EXPECT_EQ(alone.errors, USAGE_LINE);
}

TEST_F(NoLimitsTest, DataBeyond32BitOffsetsIsRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::uintmax_t size;
    std::string marker_arg;
    bool earlier_control = true;  // a KALMUR.CTL of an earlier run in the directory
  };
  const Case cases[] = {
      {"size and marker one byte over", 2147483646, "##"},
      {"the marker's length counts", 2147483600, std::string(48, 'm')},
      {"far beyond", std::uintmax_t{1} << 32, "##"},
      // The refusal comes before the control file is opened, so none is made.
      {"one byte over, no control file before", 2147483646, "##", false},
      {"far beyond, no control file before", std::uintmax_t{1} << 32, "##", false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file("riesig.txt", "b##a##");
    std::error_code error;
    fs::resize_file("riesig.txt", row.size, error);
    if (error) GTEST_SKIP() << "no sparse file of that size here: " << error.message();
    if (row.earlier_control) write_file(CTL, "earlier index");
    const auto stamp = row.earlier_control ? fs::last_write_time(CTL) : fs::file_time_type{};
    const auto input_stamp = fs::last_write_time("riesig.txt");
    const RunResult result = kalmur({"--no-limits", "riesig.txt", row.marker_arg});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, BANNER +
                                 "Eingabedatei mit Endekennung gr\x94\xE1"
                                 "er als 2147483647 Bytes: riesig.txt\n");
    EXPECT_EQ(
        result.errors,
        reason_line("riesig.txt", "zu gro\xE1 f\x81r die 32-Bit-Versatzangaben der Steuerdatei"));
    EXPECT_EQ(fs::file_size("riesig.txt"), row.size);
    EXPECT_EQ(fs::last_write_time("riesig.txt"), input_stamp);
    if (row.earlier_control) {
      EXPECT_EQ(read_file(CTL), "earlier index");
      EXPECT_EQ(fs::last_write_time(CTL), stamp);
      EXPECT_EQ(entries(), (std::vector<std::string>{"KALMUR.CTL", "riesig.txt"}));
      fs::remove(CTL);
    } else {
      EXPECT_EQ(entries(), (std::vector<std::string>{"riesig.txt"}));
    }
    fs::remove("riesig.txt");
  }
}

// Data whose size and end marker make exactly 2147483647 bytes passes both checks of the size,
// before and after the locks: the run goes on to its first change, the end marker's append, which
// the fault binary fails there instead of letting it sort 2 GiB. The operation's number comes from
// the trace of a small run of the same kind, whose operations up to the append are the same.
TEST_F(NoLimitsTest, DataOfExactly32BitOffsetsPassesTheSizeChecks) {
  write_file("klein.txt", "b##a");
  const RunResult trace =
      run_program(KALMUR_FAULT_BINARY, {"trace", "--no-limits", "klein.txt", "##"});
  ASSERT_EQ(trace.status, 0) << trace.errors;
  const std::vector<std::string> operations = split_lines(trace.errors);
  const auto append = std::find(operations.begin(), operations.end(), "append");
  ASSERT_NE(append, operations.end()) << trace.errors;
  const std::string append_number = std::to_string(append - operations.begin() + 1);
  for (const char* made : {"klein.txt", "KLEIN.SRT", "KALMUR.CTL"}) fs::remove(made);

  struct Case {
    const char* name;
    std::uintmax_t size;
    std::string marker_arg;
  };
  const Case cases[] = {
      {"size and marker of 2 bytes exactly at the limit", 2147483645, "##"},
      {"size and marker of 48 bytes exactly at the limit", 2147483599, std::string(48, 'm')},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file("riesig.txt", "b##a");
    std::error_code error;
    fs::resize_file("riesig.txt", row.size, error);
    if (error) GTEST_SKIP() << "no sparse file of that size here: " << error.message();
    const RunResult result = run_program(
        KALMUR_FAULT_BINARY, {append_number, "--no-limits", "riesig.txt", row.marker_arg});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output.find("2147483647"), std::string::npos) << printable(result.output);
    EXPECT_NE(result.errors.find("failed append\n"), std::string::npos) << result.errors;
    EXPECT_EQ(fs::file_size("riesig.txt"), row.size);
    fs::remove("riesig.txt");
    fs::remove(CTL);
  }
}

// Within the limits the stops get their hints; beyond them only a marker that the data never held
// gets its warning, as for any complete run.
TEST_F(NoLimitsTest, HintsOnStandardErrorWithinTheLimitsAndTheWarningAlsoBeyondThem) {
  std::string many;
  for (int i = 0; i < 961; ++i) many += "u" + std::to_string(2000 - i) + "##";
  const std::string large = std::string(70000, 'g') + "##" + "b##";
  const std::string mistyped = std::string(90000, 'a');
  const std::string earlier = "first##second##" + std::string(70000, 'x');
  const std::string padded = std::string(70000, 'a') + "\x1A\x1A\x1A";
  const std::string padded_more = std::string(70000, 'a') + std::string(9, '\x1A');
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::string output;   // within the limits
    std::string errors;   // within the limits
    std::uint32_t units;  // beyond them
    std::string errors_beyond;
    std::size_t data = 0;  // where the warning says so: the data, which a truncation gives back
  };
  const Case cases[] = {
      {"unit limit", many, 1, complete_run_output(960, "HINT.SRT", ScanLine::UNIT_LIMIT),
       unit_limit_warning("hint.txt"), 961, ""},
      {"unit too large, the marker later", large, 2, TOO_LARGE_OUTPUT, HINT_UNIT_SIZE, 2, ""},
      {"unit too large, the marker only before it", earlier, 2, TOO_LARGE_OUTPUT, HINT_UNIT_SIZE, 3,
       ""},
      {"no marker anywhere: mistyped", mistyped, 2, TOO_LARGE_OUTPUT, MISTYPED_HINT, 1,
       mistyped_warning("hint.txt", "##", 90000), 90000},
      {"no marker, Ctrl-Z padding shorter than the marker: the length of the data", padded, 2,
       TOO_LARGE_OUTPUT, MISTYPED_HINT, 1, mistyped_warning("hint.txt", "##", 70000), 70000},
      {"no marker, Ctrl-Z padding that the marker covers: the length of the data", padded_more, 2,
       TOO_LARGE_OUTPUT, MISTYPED_HINT, 1, mistyped_warning("hint.txt", "##", 70000), 70000},
  };
  // The data that a truncation to the warned length must give back.
  const auto truncated = [](std::size_t length) {
    fs::resize_file("hint.txt", length);
    return read_file("hint.txt");
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file("hint.txt", row.input);
    const RunResult within = kalmur({"hint.txt", "##"});
    EXPECT_EQ(within.status, row.status);
    EXPECT_EQ(within.output, row.output);
    EXPECT_EQ(within.errors, row.errors);
    if (row.data > 0) {
      EXPECT_TRUE(truncated(row.data) == row.input.substr(0, row.data));
    }

    write_file("hint.txt", row.input);
    const RunResult beyond = kalmur({"--no-limits", "hint.txt", "##"});
    EXPECT_EQ(beyond.status, 0);
    EXPECT_EQ(beyond.output, complete_run_output(row.units, "HINT.SRT"));
    EXPECT_EQ(beyond.errors, row.errors_beyond);
    const std::string prepared = read_file("hint.txt");
    std::string sorted;
    for (const ModelUnit& unit : model_sort(prepared, "##", "")) {
      sorted += prepared.substr(unit.start, unit.end - unit.start);
    }
    EXPECT_TRUE(read_file("HINT.SRT") == sorted);
    EXPECT_EQ(parse_control_file(read_file(CTL)).size(), row.units);
    if (row.data > 0) {
      EXPECT_TRUE(truncated(row.data) == row.input.substr(0, row.data));
    }
  }
}

// A segment of 16384 records or more is sorted in parts, one a processor, and the parts are merged;
// beyond the merge budget the segments are merged in turn. Equal keys keep their input order
// however many parts and segments there are, and whichever parts run on threads of their own or,
// refused one, on the calling thread: the fault binary takes the machine for one of as many
// processors as a row asks.
TEST_F(NoLimitsTest, EqualKeysKeepTheirInputOrderOverManyPartsAndSegments) {
  struct Case {
    const char* name;
    std::string switches;
    int units;
  };
  const Case cases[] = {
      {"one segment in 8 parts, every part on the calling thread", "workers:8,", 140000},
      {"one segment in 8 parts, parts 2, 4 and 6 refused their threads", "workers:8,threads:aa,",
       140000},
      {"four segments of 3 parts each", "workers:3,merge:50000,", 200000},
      {"segments of 8 parts, parts 2, 4 and 7 refused their threads",
       "workers:8,merge:131072,threads:6a,", 270000},
      {"segments of 5 parts, every part on a thread of its own",
       "workers:5,merge:82000,threads:fe,", 250000},
      {"segments of 4 parts, each stored beside the scan of the next one",
       "workers:4,merge:100000:400000,threads:e,background,", 250000},
  };
  // Few keys, so that every part holds many equal ones; two of them alike in their first 8 bytes.
  const std::string keys[] = {"A", "B", "GLEICHER ANFANG 1", "GLEICHER ANFANG 2", "\x81"};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::mt19937 random(7);
    std::string input;
    for (int i = 0; i < row.units; ++i) {
      input += std::to_string(i) + ":" + keys[random() % 5] + "\n";
    }
    write_file("gleich.txt", input);
    const RunResult result = run_program(
        KALMUR_FAULT_BINARY, {row.switches + "count", "--no-limits", "gleich.txt", "\\n", ":"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              complete_run_output(static_cast<std::uint32_t>(row.units), "GLEICH.SRT"));
    const std::vector<ModelUnit> model = model_sort(input, "\n", ":");
    const std::vector<CtlRecord> records = parse_control_file(read_file(CTL));
    ASSERT_EQ(records.size(), model.size());
    std::string expected_output;
    std::size_t first_wrong = model.size();
    for (std::size_t i = 0; i < model.size(); ++i) {
      if (first_wrong == model.size() &&
          (records[i].key != model[i].key ||
           records[i].start != static_cast<std::int32_t>(model[i].start))) {
        first_wrong = i;
      }
      expected_output += input.substr(model[i].start, model[i].end - model[i].start);
    }
    EXPECT_EQ(first_wrong, model.size()) << "the first record out of place";
    EXPECT_TRUE(read_file("GLEICH.SRT") == expected_output);
  }
}

// The sort's memory is taken before the first change, so that a lack of it stops the run with the
// input and the control file as they were: the merge shares out what the segments' gathering held
// and takes no more. The fault binary tells the most bytes that the run's blocks held at once
// before its first change and from then on; the later may exceed the earlier by the list of the
// segments and the merge's heap alone. The scan's window, given back before the merge, is less
// than what a wrong share would take over the budgets of these rows.
TEST_F(NoLimitsTest, TheMergeTakesNoMoreMemoryThanWasTakenBeforeAnyChange) {
  struct Case {
    const char* name;
    std::string budget;
  };
  const Case cases[] = {
      {"one segment", ""},
      {"five segments whose units are held", "merge:100000:2097152,"},
      {"five segments read from the input", "merge:100000:2097152:4,"},
      {"segments cut by the bytes of their units", "merge:1000000:1048576,"},
  };
  std::mt19937 random(11);
  std::string input;
  for (int i = 0; i < 500000; ++i) input += std::to_string(random() % 1000000) + "\n";
  std::string sorted;
  for (const ModelUnit& unit : model_sort(input, "\n", "")) {
    sorted += input.substr(unit.start, unit.end - unit.start);
  }
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file("speicher.txt", input);
    const RunResult result = run_program(
        KALMUR_FAULT_BINARY, {row.budget + "blocks", "--no-limits", "speicher.txt", "\\n"});
    EXPECT_EQ(result.status, 0) << result.errors;
    std::size_t before = 0;
    std::size_t after = 0;
    const std::size_t at = result.errors.find("blocks before ");
    ASSERT_NE(at, std::string::npos) << result.errors;
    ASSERT_EQ(
        std::sscanf(result.errors.c_str() + at, "blocks before %zu after %zu", &before, &after), 2);
    EXPECT_GT(before, std::size_t{1} << 20);
    EXPECT_LE(after, before + 16384) << "bytes beyond what was taken before any change";
    EXPECT_TRUE(read_file("SPEICHER.SRT") == sorted);
  }
}

// A unit longer than the copy's pipe, at offsets of the input and of the output that no page
// boundary meets, is copied whole: where a file system refuses splice, the copy goes on through the
// buffer from where the pipe's bytes ended, which shows as other bytes past the first MiB.
TEST_F(NoLimitsTest, ALongUnalignedUnitIsCopiedWholeWhereverSpliceIsRefused) {
  std::string long_text;
  for (std::size_t i = 0; i < (std::size_t{3} << 19) + 7; ++i) {
    long_text += static_cast<char>('a' + i * 7 % 26 + (i >> 12) % 3);
  }
  const std::string first = "C" + std::string(1001, 'c') + "##";
  const std::string long_unit = "B" + long_text + "##";
  const std::string last = "A" + std::string(333, 'a') + "##";
  const std::string input = first + long_unit + last;
  const std::string sorted = last + long_unit + first;
  for (const char* mode :
       {"", "buffered,", "no-splice-in,", "no-splice-out,", "named,no-splice-out,"}) {
    SCOPED_TRACE(*mode == 0 ? "kernel copy" : mode);
    write_file("lang.txt", input);
    const RunResult result = run_program(
        KALMUR_FAULT_BINARY, {std::string(mode) + "count", "--no-limits", "lang.txt", "##"});
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::string output = read_file("LANG.SRT");
    EXPECT_EQ(output.size(), sorted.size());
    std::size_t first_wrong = 0;
    while (first_wrong < output.size() && first_wrong < sorted.size() &&
           output[first_wrong] == sorted[first_wrong]) {
      ++first_wrong;
    }
    EXPECT_EQ(first_wrong, sorted.size()) << "the first byte that differs";
  }
}

// Within the limits a unit too large gets the hint about --no-limits where the end marker occurs
// in the data at all: the search for it reads the input fill after fill of 61440 bytes and the
// marker's length, each overlapping the one before by the marker's length less one byte. A marker
// at each boundary of the first fill is found: one that a step misses turns the hint into the
// warning about a mistyped marker.
TEST_F(NoLimitsTest, TheHintFindsTheEndMarkerAtEveryBoundaryOfItsSearch) {
  struct Boundary {
    const char* name;
    std::size_t (*offset)(std::size_t fill, std::size_t length);
  };
  const Boundary boundaries[] = {
      {"the first fill's last start offset tested whole",
       [](std::size_t fill, std::size_t length) { return fill - length; }},
      {"the second fill's first start offset",
       [](std::size_t fill, std::size_t length) { return fill - length + 1; }},
      {"beginning in the first fill's last byte",
       [](std::size_t fill, std::size_t) { return fill - 1; }},
      {"beginning behind the first fill", [](std::size_t fill, std::size_t) { return fill; }},
  };
  const std::string markers[] = {"#", "#%", "#%&$!", std::string(300, '#')};
  for (const std::string& marker : markers) {
    const std::size_t fill = 61440 + marker.size();
    for (const Boundary& boundary : boundaries) {
      const std::size_t at = boundary.offset(fill, marker.size());
      SCOPED_TRACE(std::string(boundary.name) + ", marker of " + std::to_string(marker.size()) +
                   " bytes, at " + std::to_string(at));
      // The one occurrence of the marker in the data: the marker that the run would append
      // behind "b" is not one.
      const std::string input = std::string(at, 'x') + marker + "b";
      write_file("grenze.txt", input);
      const RunResult result = kalmur({"grenze.txt", marker});
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.output, TOO_LARGE_OUTPUT);
      EXPECT_EQ(result.errors, HINT_UNIT_SIZE);
      EXPECT_TRUE(read_file("grenze.txt") == input);
      EXPECT_EQ(entries(), (std::vector<std::string>{"grenze.txt"}));
    }
  }
}

// The sort's 64 MiB of records and the scan's window are taken before the control file is made:
// a lack of address space (ulimit -v) leaves no new KALMUR.CTL behind, the input as it was.
// AddressSanitizer's shadow memory does not start under such a limit.
TEST_F(NoLimitsTest, ALackOfMemoryLeavesNoNewControlFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address space limit under AddressSanitizer";
#endif
  std::string input;
  for (int i = 0; i < 200000; ++i) input += std::to_string(i * 7919 % 200000) + "\n";
  input += "ohne Zeilenende";
  write_file("eng.txt", input);
  const ChildRun limited = run_child(KALMUR_BINARY, {"--no-limits", "eng.txt", "\\n"},
                                     {.address_space_limit = rlim_t{40} << 20});
  ASSERT_TRUE(limited.end.exited) << limited.describe();
  EXPECT_EQ(limited.end.exit_status, 2);
  EXPECT_NE(limited.output.find("Nicht gen\x81gend Speicher"), std::string::npos) << limited.output;
  EXPECT_TRUE(read_file("eng.txt") == input);
  EXPECT_EQ(entries(), (std::vector<std::string>{"eng.txt"}));
  // Without the limit the same run completes: the limit was what stopped it.
  const RunResult free = kalmur({"--no-limits", "eng.txt", "\\n"});
  EXPECT_EQ(free.status, 0);
}

TEST_F(NoLimitsTest, EmptyEndMarkerLeavesDataOutAsWithinTheLimits) {
  write_file("leer.txt", std::string(300000, 'e'));
  const RunResult result = kalmur({"--no-limits", "leer.txt", "\\x00"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, complete_run_output(0, "LEER.SRT", ScanLine::DATA_LEFT_OUT));
  EXPECT_EQ(read_file("LEER.SRT"), "");
  EXPECT_EQ(read_file(CTL), "");
}

}  // namespace
}  // namespace kalmur::testing
