// The fault walk: every seam operation of a complete run is made to fail in turn, once with an
// error and once as a short transfer, and every such run must stop cleanly: a message, exit status
// 2, no final report, the input unchanged or changed only by the complete append, no unfinished
// file and the earlier output untouched.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_support.h"
#include "cli/process.h"
#include "support/temp_dir.h"

namespace kalmur::testing {
namespace {

namespace fs = std::filesystem;

const std::string EARLIER_OUTPUT = "earlier output, kept until a new one is complete";

// Messages a stopped run may end with; all but the two without a file name name the file.
const std::vector<std::string> FAILURE_PREFIXES = {
    "Datei kann nicht ge\x94"
    "ffnet werden: ",
    "Datei kann nicht angelegt werden: ",
    "Fehler beim Lesen der Datei: ",
    "Fehler beim Schreiben der Datei: ",
    "Ausgabedatei kann nicht angelegt werden: ",
    "Datei kann nicht gesperrt werden: ",
};
// The merge storage is named in messages by its name, or, unnamed, as Zwischendatei; the current
// directory, which the run holds before anything else, as ".".
const std::vector<std::string> FILE_NAMES = {"walk.txt", "KALMUR.CTL", "WALK.SRT", "Zwischendatei",
                                             "."};

bool names_a_file_of_the_run(const std::string& name) {
  const bool merge_storage =
      name.size() == 17 && name.rfind("KALMUR-", 0) == 0 && name.compare(13, 4, ".TMP") == 0;
  return merge_storage || std::find(FILE_NAMES.begin(), FILE_NAMES.end(), name) != FILE_NAMES.end();
}

const std::string OPEN_FAILED =
    "Datei kann nicht ge\x94"
    "ffnet werden: ";
const std::string CREATE_FAILED = "Datei kann nicht angelegt werden: ";
const std::string OUTPUT_NOT_MADE = "Ausgabedatei kann nicht angelegt werden: ";
const std::string READ_FAILED = "Fehler beim Lesen der Datei: ";
const std::string WRITE_FAILED = "Fehler beim Schreiben der Datei: ";
const std::string NOT_FOUND = "Datei nicht gefunden";
const std::string OUT_OF_MEMORY = "Nicht gen\x81gend Speicher";

// The messages that a failure of each kind of seam operation may truly end with: a failed read
// says "Lesen", a failed write "Schreiben", a failed create or rename that the file cannot be made.
const std::map<std::string, std::vector<std::string>> MESSAGES_OF_KIND = {
    {"status", {NOT_FOUND, OPEN_FAILED, CREATE_FAILED, OUTPUT_NOT_MADE, READ_FAILED}},
    {"resolve", {NOT_FOUND, OPEN_FAILED, OUTPUT_NOT_MADE}},
    {"hold", {OPEN_FAILED, NOT_FOUND, OUTPUT_NOT_MADE}},
    {"open", {NOT_FOUND}},
    {"create", {CREATE_FAILED, OUTPUT_NOT_MADE}},
    {"lock", {"Datei kann nicht gesperrt werden: "}},
    {"read", {READ_FAILED}},
    {"splice-in", {READ_FAILED}},
    {"write", {WRITE_FAILED}},
    {"append", {WRITE_FAILED}},
    {"position", {WRITE_FAILED}},
    {"truncate", {WRITE_FAILED}},
    {"set-mode", {WRITE_FAILED}},
    {"splice-out", {WRITE_FAILED}},
    {"close", {WRITE_FAILED}},
    {"late-write", {WRITE_FAILED}},
    {"flush", {WRITE_FAILED}},
    {"writeback", {WRITE_FAILED}},
    {"name", {OUTPUT_NOT_MADE}},
    {"rename", {OUTPUT_NOT_MADE}},
    {"allocate", {OUT_OF_MEMORY}},
};

// The kind of the operation that the fault binary reports it failed, or "".
std::string failed_kind(const std::string& errors) {
  const auto at = errors.find("failed ");
  if (at == std::string::npos) return "";
  return errors.substr(at + 7, errors.find('\n', at) - at - 7);
}

unsigned long operations_of(const RunResult& result) {
  const auto at = result.errors.find("operations ");
  return at == std::string::npos ? 0 : std::stoul(result.errors.substr(at + 11));
}

class FaultWalkTest : public TempDirTest {
 protected:
  RunResult run(const std::string& fault) {
    fs::remove("KALMUR.CTL");
    if (!earlier_control_.empty()) write_file("KALMUR.CTL", earlier_control_);
    write_file("walk.txt", input_);
    write_file("WALK.SRT", EARLIER_OUTPUT);
    std::vector<std::string> args{seams_ + copy_mode_ + fault};
    args.insert(args.end(), options_.begin(), options_.end());
    args.insert(args.end(), {"walk.txt", "\\r\\n\\r\\n", "Name:"});
    return run_program(KALMUR_FAULT_BINARY, args);
  }

  // Walks the faults of a run with --no-limits whose index sort merges sorted runs of at most
  // budget records whose units lie within text_budget bytes (held in memory whatever their
  // length), once with unnamed merge storage where the system has it, once with a named one.
  void walk_beyond_limits(const std::string& input, const std::string& appended,
                          const std::string& sorted, unsigned budget, unsigned text_budget) {
    options_ = {"--no-limits"};
    for (const char* mode : {"", "named,"}) {
      SCOPED_TRACE(*mode == 0 ? "unnamed merge storage" : "named merge storage");
      copy_mode_ = "merge:" + std::to_string(budget) + ":" + std::to_string(text_budget) +
                   ":1000000," + mode;
      walk_once(input, appended, sorted);
    }
  }

  // Walks the faults of a run with --no-limits as walk does, the writer asking the system to
  // start writing the output to the disk after every writeback_piece bytes.
  void walk_beyond_limits_both_copies(const std::string& input, const std::string& sorted,
                                      unsigned writeback_piece) {
    options_ = {"--no-limits"};
    seams_ = "writeback:" + std::to_string(writeback_piece) + ",";
    walk(input, input, sorted);
  }

  // Walks the faults of a run, once with the copy inside the kernel where the system has one, and
  // once through the writer's buffer.
  // The kernel copy into an unnamed output, the copy through the buffer, and an output named
  // from the start, as where the system has no unnamed files; with refusing_splice also file
  // systems of the input or the output that refuse splice, so that the copy falls back to the
  // buffer half-way.
  void walk(const std::string& input, const std::string& appended, const std::string& sorted,
            bool refusing_splice = false) {
    std::vector<std::string> modes = {"", "buffered,", "named,"};
    if (refusing_splice) {
      modes.push_back("no-splice-in,");
      modes.push_back("no-splice-out,");
    }
    for (const std::string& mode : modes) {
      SCOPED_TRACE(mode.empty() ? "kernel copy" : mode);
      copy_mode_ = mode;
      walk_once(input, appended, sorted);
    }
  }

  void walk_once(const std::string& input, const std::string& appended, const std::string& sorted) {
    input_ = input;
    const RunResult clean = run("count");
    ASSERT_EQ(clean.status, 0) << clean.output;
    ASSERT_TRUE(read_file("WALK.SRT") == sorted) << "the clean run's output differs";
    const std::string clean_control = read_file("KALMUR.CTL");
    const unsigned long operations = operations_of(clean);
    ASSERT_GT(operations, 20u);
    std::cout << "a complete run does " << operations << " seam operations\n";

    for (unsigned long k = 1; k <= operations; ++k) {
      for (const char* kind : {"", ":short"}) {
        const std::string fault = std::to_string(k) + kind;
        SCOPED_TRACE("fault " + fault);
        const RunResult result = run(fault);
        // The output is in place when its directory fails to go to the disk: the run completes
        // and says that the output may not survive a crash.
        if (failed_kind(result.errors) == "flush-directory") {
          EXPECT_EQ(result.status, 0);
          EXPECT_TRUE(read_file("WALK.SRT") == sorted);
          EXPECT_NE(result.errors.find("kalmur: WALK.SRT: Ausgabedatei \x81"
                                       "bersteht einen Absturz vielleicht nicht\n"),
                    std::string::npos)
              << result.errors;
          continue;
        }
        // The merge storage keeps bytes that it could not give back: the run completes as ever.
        if (failed_kind(result.errors) == "discard") {
          EXPECT_EQ(result.status, 0);
          EXPECT_TRUE(read_file("WALK.SRT") == sorted);
          EXPECT_EQ(result.errors.find("kalmur: "), std::string::npos) << result.errors;
          continue;
        }
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.output.find("Anzahl sortierter"), std::string::npos);
        const std::string message = last_line(result.output);
        // The message names the kind of operation that failed truly, and the line on standard
        // error gives the system's reason, as the failure reported it.
        const std::string operation = failed_kind(result.errors);
        ASSERT_EQ(MESSAGES_OF_KIND.count(operation), 1u) << "no failed operation reported";
        const std::vector<std::string>& fitting = MESSAGES_OF_KIND.at(operation);
        EXPECT_TRUE(std::any_of(fitting.begin(), fitting.end(),
                                [&](const std::string& p) { return message.rfind(p, 0) == 0; }))
            << "a failed " << operation << " ends with " << message;
        if (operation != "allocate") {
          EXPECT_NE(result.errors.find(": Input/output error\n"), std::string::npos)
              << "no reason line for a failed " << operation << ": " << result.errors;
        }
        const bool bare = message == NOT_FOUND || message == OUT_OF_MEMORY;
        if (!bare) {
          const bool known =
              std::any_of(FAILURE_PREFIXES.begin(), FAILURE_PREFIXES.end(),
                          [&](const std::string& p) { return message.rfind(p, 0) == 0; });
          EXPECT_TRUE(known) << message;
          const std::string name = message.substr(message.find(": ") + 2);
          EXPECT_TRUE(names_a_file_of_the_run(name)) << message;
        }
        const std::string input_after = read_file("walk.txt");
        EXPECT_TRUE(input_after == input || input_after == appended);
        EXPECT_TRUE(read_file("WALK.SRT") == EARLIER_OUTPUT) << "the earlier output changed";
        // An earlier control file is untouched by a run that stops before its rewrite begins;
        // after that, it holds the records written up to the stop, as an emptied file would.
        if (!earlier_control_.empty()) {
          const std::string control = read_file("KALMUR.CTL");
          EXPECT_TRUE(control == earlier_control_ ||
                      clean_control.compare(0, control.size(), control) == 0)
              << "KALMUR.CTL holds " << control.size() << " bytes that are not the records written";
        }
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator("."))
          files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        files.erase(std::remove(files.begin(), files.end(), "KALMUR.CTL"), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"WALK.SRT", "walk.txt"}));
      }
    }
    // One operation past the last, and the run is complete again.
    const RunResult after = run(std::to_string(operations + 1));
    EXPECT_EQ(after.status, 0);
    EXPECT_TRUE(read_file("WALK.SRT") == sorted) << "the output after the last operation differs";
  }

  // The control file that every run of a walk finds, left by an earlier run; empty for none.
  std::string earlier_control_;

 private:
  std::string input_;
  std::string seams_;  // seams set for every run of a walk, before the copy mode
  std::string copy_mode_;
  std::vector<std::string> options_;
};

const std::string ENTRIES =
    "Name: Meier\r\nOrt: Bonn\r\n\r\nName: Abel\r\nOrt: Xanten\r\n\r\nOrt: Ulm\r\n\r\n"
    "Name: Zeh\r\n";
const std::string SORTED =
    "Name: Abel\r\nOrt: Xanten\r\n\r\nName: Meier\r\nOrt: Bonn\r\n\r\nName: Zeh\r\n\r\n"
    "Ort: Ulm\r\n\r\n";

TEST_F(FaultWalkTest, InputThatAlreadyEndsWithItsMarker) {
  const std::string input = ENTRIES + "\r\n\r\n";
  walk(input, input, SORTED);
}

// An earlier control file of more records than the run has: the run writes over it, and every
// stop leaves no earlier record behind those written.
TEST_F(FaultWalkTest, InputThatEndsWithItsMarkerOverALongerEarlierControlFile) {
  earlier_control_ = std::string(10 * 64, 'x');
  const std::string input = ENTRIES + "\r\n\r\n";
  walk(input, input, SORTED);
}

TEST_F(FaultWalkTest, InputThatGetsItsMarkerAppendedOverCtrlZ) {
  const std::string input = ENTRIES + "\x1A\x1A";
  walk(input, ENTRIES + "\r\n\r\n", SORTED);
}

TEST_F(FaultWalkTest, UnitsLargeEnoughToFillThePipe) {
  // 24 units of 60000 bytes in reverse key order: the output is written in several pieces, and a
  // full pipe is emptied more than once.
  std::string input;
  std::string sorted;
  for (int i = 0; i < 24; ++i) {
    const std::string head = "Name: K" + std::to_string(200 - i) + "\r\n";
    const std::string unit = head + std::string(60000 - head.size() - 4, 'x') + "\r\n\r\n";
    input += unit;
    sorted = unit + sorted;
  }
  walk(input, input, sorted);
}

TEST_F(FaultWalkTest, ABlockOfUnitsInKeyOrderBesideShortOnes) {
  // 24 units of 60000 bytes: the first 20 in key order form a block of 1.2 MB that is copied
  // inside the kernel and fills the pipe more than once; the last 4 sort first and are gathered
  // through the buffer.
  std::string input;
  std::string block;
  std::string first;
  for (int i = 0; i < 24; ++i) {
    const std::string head = "Name: K" + std::to_string(i < 20 ? 500 + i : 200 - i) + "\r\n";
    const std::string unit = head + std::string(60000 - head.size() - 4, 'x') + "\r\n\r\n";
    input += unit;
    if (i < 20) {
      block += unit;
    } else {
      first = unit + first;
    }
  }
  walk(input, input, first + block, true);
}

TEST_F(FaultWalkTest, RunBeyondTheLimitsWhoseOutputGoesToTheDiskWhileItIsWritten) {
  // Entries of 300000 bytes, copied inside the kernel, between short ones that are gathered, in
  // reverse key order: the output passes many pieces of 64 KiB, and after each the system is
  // asked to start writing it to the disk, from the pipe's writes and from the buffer's.
  std::string input;
  std::string sorted;
  const std::pair<const char*, std::size_t> entries[] = {
      {"Zeh", 3000}, {"Weber", 300000}, {"Meier", 3000}, {"Lang", 300000}, {"Abel", 3000}};
  for (const auto& [name, length] : entries) {
    const std::string head = std::string("Name: ") + name + "\r\n";
    const std::string unit = head + std::string(length - head.size() - 4, 'x') + "\r\n\r\n";
    input += unit;
    sorted = unit + sorted;
  }
  walk_beyond_limits_both_copies(input, sorted, 64 * 1024);
}

TEST_F(FaultWalkTest, RunBeyondTheLimitsThatMergesFiveSortedRuns) {
  // Seven entries, sorted in runs of at most two within 100000 bytes: five runs to merge. One
  // entry of 300000 bytes spans several windows of the scan, its Name: field 270000 bytes in, and
  // is a run of its own, copied from the input; one of 70000 bytes has its own window, and is
  // longer than its run's share of the merge's buffers, so it is copied from the storage by itself.
  const auto entry = [](const std::string& name, std::size_t filler_before_name) {
    return "Ort: " + std::string(filler_before_name, 'o') + "\r\nName: " + name + "\r\n\r\n";
  };
  const std::string meier = entry("Meier", 0);
  const std::string abel = entry("Abel", 270000);
  const std::string zeh = entry("Zeh", 0);
  const std::string kurz = entry("Kurz", 70000);
  const std::string bach = entry("Bach", 3);
  const std::string ulm = "Ort: Ulm\r\n\r\n";
  const std::string otto = entry("Otto", 1);
  const std::string input = meier + abel + zeh + kurz + bach + ulm + otto;
  walk_beyond_limits(input, input, abel + bach + kurz + meier + otto + zeh + ulm, 2, 100000);
}

// The merge of five sorted runs above, over an earlier control file of more records: the merge's
// records go over the earlier ones, and every stop leaves no earlier record behind them.
TEST_F(FaultWalkTest, RunBeyondTheLimitsThatMergesOverALongerEarlierControlFile) {
  earlier_control_ = std::string(12 * 64, 'x');
  const auto entry = [](const std::string& name, std::size_t filler_before_name) {
    return "Ort: " + std::string(filler_before_name, 'o') + "\r\nName: " + name + "\r\n\r\n";
  };
  const std::string input = entry("Meier", 0) + entry("Abel", 3) + entry("Zeh", 0) +
                            "Ort: Ulm\r\n\r\n" + entry("Otto", 1);
  walk_beyond_limits(input, input,
                     entry("Abel", 3) + entry("Meier", 0) + entry("Otto", 1) + entry("Zeh", 0) +
                         "Ort: Ulm\r\n\r\n",
                     2, 100000);
}

// The seam operations of the small run below, traced in order.
std::string small_run_trace() {
  return
      // The current directory held; the input's directory found and held, the input and the
      // output's place looked at; the read window and the sort's records taken.
      "hold\nresolve\nhold\nresolve\nstatus\nopen\nstatus\nresolve\nstatus\nstatus\nallocate\n"
      "allocate\n"
      // The input's end looked at, and the scan before any change (its one window).
      "read\nallocate\nread\nread\n"
      // The control file looked at, made and locked; the input locked.
      "status\nstatus\nstatus\ncreate\nstatus\nstatus\nlock\nlock\n"
      // Every look again under both locks.
      "resolve\nstatus\nstatus\nresolve\nstatus\nstatus\nstatus\nstatus\nstatus\nstatus\n"
      "status\nstatus\n"
      // The unfinished output in its directory, held; preparation appends the end marker that the
      // scan took for given.
      "hold\ncreate\nstatus\nstatus\nappend\nposition\nstatus\n"
      // The control file's rewrite begun (a new one: nothing to empty); the scan again, as the
      // marker was appended; the index sort writing the control file, and the writer (it reads
      // the records back, gathers both units, one read each, and writes them with one write).
      "status\nread\nwrite\nallocate\nread\nread\nread\nwrite\n"
      // The output on disk, the late write failures, the last looks, the rename.
      "flush\nlate-write\nlate-write\nstatus\nresolve\nstatus\nstatus\nstatus\nclose\n"
      "rename\nflush-directory\n";
}

// The seam operations of one small run, in order, so that a check that goes missing, or one that
// comes in, shows as a difference here. The output is named from the start and the copy goes
// through the buffer, so that the trace is the same whatever the file system offers.
TEST_F(FaultWalkTest, TheTraceOfOneSmallRunIsPinned) {
  write_file("spur.txt", "b\na");
  const RunResult traced =
      run_program(KALMUR_FAULT_BINARY, {"buffered,named,trace", "spur.txt", "\\n"});
  ASSERT_EQ(traced.status, 0) << traced.output;
  const std::string expected = small_run_trace();
  const std::string trace = traced.errors.substr(0, traced.errors.find("operations "));
  EXPECT_EQ(trace, expected);
}

// Over an earlier control file of more records, the same run writes its records over the earlier
// ones and then cuts the file to its own, once the writer is done: one operation more.
TEST_F(FaultWalkTest, TheTraceOverALongerEarlierControlFileCutsItOnce) {
  write_file("spur.txt", "b\na");
  write_file("KALMUR.CTL", std::string(5 * 64, 'x'));
  const RunResult traced =
      run_program(KALMUR_FAULT_BINARY, {"buffered,named,trace", "spur.txt", "\\n"});
  ASSERT_EQ(traced.status, 0) << traced.output;
  const std::string trace = traced.errors.substr(0, traced.errors.find("operations "));
  // The cut comes after the writer's write, before the output goes to the disk.
  std::string expected = small_run_trace();
  const std::string written = "read\nwrite\nflush\n";
  expected.replace(expected.find(written), written.size(), "read\nwrite\ntruncate\nflush\n");
  EXPECT_EQ(trace, expected);
  EXPECT_EQ(read_file("KALMUR.CTL").size(), 2u * 64);
}

// Beyond the limits, data that the units' memory holds is read once, by the scan, into that
// memory, and written from there, long units as well as short ones: from the unfinished output
// on, a small run's trace holds one read of the data and no other read of the input but
// preparation's two looks at its end.
TEST_F(FaultWalkTest, BeyondTheLimitsDataThatTheMemoryHoldsIsReadOnce) {
  const std::string b = "b" + std::string(1200, 'x') + "\n";
  const std::string a = "a" + std::string(1300, 'y') + "\n";
  write_file("spur.txt", b + a + "c\n");
  const RunResult traced =
      run_program(KALMUR_FAULT_BINARY, {"buffered,named,trace", "--no-limits", "spur.txt", "\\n"});
  ASSERT_EQ(traced.status, 0) << traced.output;
  const std::string trace = traced.errors.substr(0, traced.errors.find("operations "));
  const std::string made = "hold\ncreate\ncreate\n";
  ASSERT_NE(trace.find(made), std::string::npos) << trace;
  EXPECT_EQ(trace.substr(trace.find(made)),
            // The unfinished output in its directory, held, and the merge storage; preparation
            // looks at the input and at its end (its last block, then the end marker's bytes),
            // and at the input it leaves.
            made + "status\nread\nallocate\nread\nstatus\n" +
                // The control file's rewrite begun; the scan's one read of the whole data; the
                // records into the control file and the units from memory into the output.
                "status\nread\nwrite\nwrite\n"
                // The output on disk, the late write failures, the last looks, the rename.
                "flush\nlate-write\nlate-write\nstatus\nresolve\nstatus\nstatus\nstatus\nclose\n"
                "rename\nflush-directory\n");
  EXPECT_EQ(read_file("SPUR.SRT"), a + b + "c\n");
}

}  // namespace
}  // namespace kalmur::testing
