// End-to-end tests of how the real binary guards the files it touches: closed standard descriptors,
// a control file or an input that is no ordinary file, write-protected files, a report that cannot
// be written, a full disk and failed allocations. Every test checks standard output, the exit
// status and every file the run could touch (the input, KALMUR.CTL, the output, and that no
// unfinished output KALMUR-*.TMP is left), byte for byte.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_support.h"
#include "cli/process.h"
#include "support/temp_dir.h"

namespace kalmur::testing {
namespace {

namespace fs = std::filesystem;

// The byte \x81 ends at the following g, which is no hex digit, so this literal needs no split as
// one before a letter from a to f would. The allocation walk compares this line with the end of
// standard output, because what is printed before it depends on which allocation failed.
const std::string OUT_OF_MEMORY_LINE = "Nicht gen\x81gend Speicher\n";
// Expected on standard error, since standard output is the very thing that failed. Where a run may
// add further lines after it, only the start of standard error is compared with it.
const std::string REPORT_FAILED_LINE = "Fehler beim Schreiben der Standardausgabe\n";

// A refusal comes before any work: a run that takes this long blocked, on a FIFO say.
constexpr std::chrono::milliseconds REFUSAL_TIMEOUT{10000};

// ---------------------------------------------------------------------------------------------
// What lies on disk.

// Reports every entry that differs between actual and expected, briefly.
void expect_tree(const Tree& actual, const Tree& expected, const char* what = "tree") {
  // The names of both trees are joined first, so that a file only one of them has is reported too.
  // The failures below are not fatal: a single call lists every difference, in the order of the
  // names.
  std::set<std::string> names;
  for (const auto& [name, value] : actual) names.insert(name);
  for (const auto& [name, value] : expected) names.insert(name);
  for (const std::string& name : names) {
    const auto got = actual.find(name);
    const auto want = expected.find(name);
    if (got == actual.end()) {
      ADD_FAILURE() << what << ": " << name << " is missing; expected \"" << printable(want->second)
                    << "\"";
    } else if (want == expected.end()) {
      ADD_FAILURE() << what << ": " << name << " should not be there; it holds \""
                    << printable(got->second) << "\"";
    } else if (got->second != want->second) {
      // Given both ends, mismatch stops at the end of the shorter content. Where one content is
      // the start of the other, the reported byte is therefore the shorter length: "abc" against
      // "abcd" differs from byte 3.
      const auto diff = std::mismatch(got->second.begin(), got->second.end(), want->second.begin(),
                                      want->second.end());
      ADD_FAILURE() << what << ": " << name << " differs from byte "
                    << (diff.first - got->second.begin()) << ": \"" << printable(got->second)
                    << "\" instead of \"" << printable(want->second) << "\"";
    }
  }
}

// FullDisk calls this before it compares the whole tree, so that a leftover is reported as an
// unfinished output and not merely as a file that should not be there.
void expect_no_unfinished_output(const Tree& tree) {
  for (const auto& [name, value] : tree) {
    EXPECT_FALSE(is_unfinished_output(name)) << "unfinished output left behind: " << name;
  }
}

// Runs kalmur with args in work, as the user nobody when nobody is set, and checks a refusal: exit
// status 2, exactly output on standard output, exactly errors (the reason line) on standard error,
// and everything under root, contents and status, as it was before the run.
void expect_refused_untouched(const fs::path& root, const fs::path& work,
                              const std::vector<std::string>& args, const std::string& output,
                              const std::string& errors, bool nobody = false) {
  const Tree before = tree_contents(root);
  const Tree stamped = tree_stamps(root);
  ChildOptions options{.cwd = work};
  if (nobody) options.user = NOBODY_USER;
  const ChildRun got = run_child(KALMUR_BINARY, args, options, REFUSAL_TIMEOUT);
  ASSERT_FALSE(got.timed_out) << "the run blocked: " << got.describe();
  EXPECT_TRUE(got.end.exited) << got.describe();
  EXPECT_EQ(got.end.exit_status, 2) << got.describe();
  EXPECT_EQ(got.output, output) << printable(got.output);
  EXPECT_EQ(got.errors, errors) << printable(got.errors);
  expect_tree(tree_contents(root), before);
  expect_tree(tree_stamps(root), stamped, "status");
}

// A control file that a stopped run may leave: whole 64-byte records, each describing a unit of
// input that ends with the end marker and fits the read window.
void expect_consistent_control_file(const std::string& bytes, const std::string& input,
                                    const std::string& marker) {
  // Callers pass this text when the tree holds no control file. That is a valid end, since a run
  // may stop before it makes one, and so is a control file without records.
  if (bytes == "<missing>") return;
  std::size_t number = 0;
  for (const CtlRecord& record : parse_control_file(bytes)) {
    SCOPED_TRACE("record " + std::to_string(number++));
    // These checks are fatal because the later ones build on them: once start is not negative, end
    // is greater and lies within the input, and the unit is at least as long as the marker, the
    // subtraction in substr cannot wrap. In "b##c##a##" the record from 3 to 6 passes, and the two
    // bytes from offset 4 are compared with "##".
    ASSERT_GE(record.start, 0);
    ASSERT_GT(record.end, record.start);
    ASSERT_LE(static_cast<std::size_t>(record.end), input.size());
    ASSERT_LE(record.end - record.start, 61440);
    ASSERT_GE(static_cast<std::size_t>(record.end - record.start), marker.size());
    EXPECT_EQ(input.substr(static_cast<std::size_t>(record.end) - marker.size(), marker.size()),
              marker);
  }
}

// Unit number `number`: "Name 0042" filled with dots to width bytes, the end marker included.
std::string unit(std::size_t number, std::size_t width, const std::string& marker) {
  // unit(42, 24, "\r\n") pads 42 to 0042, fills the 9 bytes of "Name 0042" with dots to 22 and
  // adds the marker, 24 in all. The padding makes byte order equal to number order (0009 before
  // 0010) up to 9999. The width must hold at least 9 bytes and the marker: a smaller one cuts the
  // digits, and one below the marker's length makes the subtraction wrap.
  std::string digits = std::to_string(number);
  digits.insert(0, digits.size() < 4 ? 4 - digits.size() : 0, '0');
  std::string text = "Name " + digits;
  text.resize(width - marker.size(), '.');
  return text + marker;
}

// Units 0 to count - 1, from the highest number down (descending) or up: the sorted order of
// either is the ascending one.
std::string units(std::size_t count, std::size_t width, const std::string& marker,
                  bool descending) {
  // The result is count times width bytes long. With three units of 12 bytes, the marker "##" and
  // descending set it is "Name 0002.##Name 0001.##Name 0000.##"; the same call with descending
  // false gives the output that a sorted run must produce from it.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += unit(descending ? count - 1 - i : i, width, marker);
  }
  return text;
}

// Parents are created for each file, and create_directories accepts a directory that exists
// already, so the order in which the tree lists a directory and the files in it does not matter.
// The root itself is made on the way if it is missing.
void write_tree(const fs::path& root, const Tree& files) {
  for (const auto& [name, content] : files) {
    if (content == DIRECTORY) {
      fs::create_directories(root / name);
    } else {
      fs::create_directories((root / name).parent_path());
      write_file(root / name, content);
    }
  }
}

// The tree is taken by value, so the caller's copy stays as it is and can serve as the starting
// state again. A change to "<missing>" removes the name, and removing one that is not there does
// nothing; any other content replaces the file or adds it.
Tree with(Tree tree, const Tree& changes) {
  for (const auto& [name, content] : changes) {
    if (content == "<missing>") {
      tree.erase(name);
    } else {
      tree[name] = content;
    }
  }
  return tree;
}

class GuardTest : public TempDirTest {
 protected:
  // A path inside the test's directory, for the program's own use.
  fs::path here(const std::string& name) const { return dir_ / name; }

  // The test's working directory work/, emptied and made anew for the next case.
  fs::path fresh_work() const {
    // remove_all accepts a missing directory and removes a symbolic link itself, not what it leads
    // to, so links left by the last case do no harm to their targets. Paths built from an earlier
    // call stay valid as names, but their files are gone.
    const fs::path work = here("work");
    fs::remove_all(work);
    fs::create_directory(work);
    return work;
  }

  // Makes the test's directory, and so every file in it that the permissions allow, reachable for
  // the user nobody; false (the caller skips) when there is no way to run as nobody.
  bool prepare_for_nobody() {
    if (!can_run_as_another_user()) return false;
    fs::permissions(dir_, fs::perms::all);
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// 1. Closed standard descriptors.

TEST_F(GuardTest, ClosedStandardDescriptorsLeaveTheFilesAsStdoutOnDevNullDoes) {
  struct Scenario {
    const char* name;
    Tree files;
    std::vector<std::string> args;
    int status;
    Tree changes;               // what the run changes, KALMUR.CTL excluded when ctl_units >= 0
    int ctl_units = -1;         // the sorted records a complete run leaves
    std::string marker{};       // the decoded end marker of a complete run
    std::string sorted_name{};  // the output of a complete run
    std::string errors{};       // what the run prints on standard error
  };
  const std::string complete_input = units(200, 24, "\r\n", true);
  const Scenario scenarios[] = {
      {"too few parameters",
       {{"X.SRT", "b##a"}, {CTL, "earlier index"}},
       {"X.SRT"},
       2,
       {},
       -1,
       "",
       "",
       USAGE_LINE},
      {"input that is its own output",
       {{"X.SRT", "b##a"}, {CTL, "earlier index"}},
       {"X.SRT", "##"},
       2,
       {},
       -1,
       "",
       "",
       reason_line("X.SRT", SAME_FILE_REASON)},
      {"unit too large",
       {{"gross.txt", std::string(70000, 'g')}, {"GROSS.SRT", "earlier output"}},
       {"gross.txt", "##"},
       2,
       {},
       -1,
       "",
       "",
       MISTYPED_HINT},
      {"complete run",
       {{"brief.txt", complete_input}, {"BRIEF.SRT", "earlier output"}},
       {"brief.txt", "\\r\\n"},
       0,
       {{"BRIEF.SRT", units(200, 24, "\r\n", false)}},
       200,
       "\r\n",
       "BRIEF.SRT"},
      {"complete run that appends its marker",
       {{"brief.txt", "b##c##a"}},
       {"brief.txt", "##"},
       0,
       {{"brief.txt", "b##c##a##"}, {"BRIEF.SRT", "a##b##c##"}},
       3,
       "##",
       "BRIEF.SRT"},
  };
  struct Closing {
    const char* name;
    Stream in, out, err;
  };
  const Closing closings[] = {
      {"stdout closed", Stream::DEV_NULL, Stream::CLOSED, Stream::PIPE},
      {"stdin and stdout closed", Stream::CLOSED, Stream::CLOSED, Stream::PIPE},
      {"stdout and stderr closed", Stream::DEV_NULL, Stream::CLOSED, Stream::CLOSED},
      {"all three closed", Stream::CLOSED, Stream::CLOSED, Stream::CLOSED},
  };
  const fs::path reference = here("reference");
  const fs::path closed = here("closed");
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const Scenario& row : scenarios) {
      SCOPED_TRACE(row.name);
      for (const Closing& closing : closings) {
        SCOPED_TRACE(closing.name);
        fs::remove_all(reference);
        fs::remove_all(closed);
        fs::create_directory(reference);
        fs::create_directory(closed);
        write_tree(reference, row.files);
        write_tree(closed, row.files);

        const ChildRun expected =
            run_child(KALMUR_BINARY, row.args, {.cwd = reference, .out = Stream::DEV_NULL});
        ASSERT_TRUE(expected.end.exited) << expected.describe();
        EXPECT_EQ(expected.end.exit_status, row.status) << expected.describe();
        EXPECT_EQ(expected.errors, row.errors);

        const ChildRun got =
            run_child(KALMUR_BINARY, row.args,
                      {.cwd = closed, .in = closing.in, .out = closing.out, .err = closing.err});
        ASSERT_TRUE(got.end.exited) << got.describe();
        EXPECT_EQ(got.end.exit_status, expected.end.exit_status) << got.describe();
        EXPECT_EQ(got.errors, closing.err == Stream::PIPE ? row.errors : "");

        const Tree reference_after = tree_contents(reference);
        const Tree closed_after = tree_contents(closed);
        expect_tree(closed_after, reference_after, "closed descriptors against /dev/null");

        // The reference itself is what the scenario makes of the files.
        Tree expected_reference = with(row.files, row.changes);
        Tree reference_rest = reference_after;
        if (row.ctl_units >= 0) {
          const std::string ctl = reference_after.count(CTL) ? reference_after.at(CTL) : "";
          const std::vector<CtlRecord> records = parse_control_file(ctl);
          EXPECT_EQ(records.size(), static_cast<std::size_t>(row.ctl_units));
          expect_sorted_run(reference_after.at(row.args[0]), row.marker, records,
                            reference_after.count(row.sorted_name)
                                ? reference_after.at(row.sorted_name)
                                : "<missing>");
          reference_rest.erase(CTL);
        }
        expect_tree(reference_rest, expected_reference, "reference run");
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// 2. KALMUR.CTL that is no ordinary file, the earlier output or the input.

// A thing under work/KALMUR.CTL that the run must refuse as no ordinary file.
struct ControlCase {
  // make is called in a work directory that already holds out.txt, beside the directory fremd, and
  // must put something at work/KALMUR.CTL. Cases that link to OUT.SRT set needs_earlier_output,
  // since without that file they would merely be dangling links.
  const char* name;
  std::function<void()> make;
  bool needs_earlier_output;
};

// Runs each case without and with an earlier output (work/OUT.SRT) and a file outside work: the
// run must stop with the refusal and leave everything, times included, as it was.
void expect_control_files_refused(const fs::path& dir, const std::vector<ControlCase>& cases) {
  const fs::path work = dir / "work";
  for (const ControlCase& row : cases) {
    SCOPED_TRACE(row.name);
    for (const bool earlier : {false, true}) {
      // Without this, a link to the earlier output would be tried while there is no such output,
      // which the cases of dangling links cover already.
      if (row.needs_earlier_output && !earlier) continue;
      SCOPED_TRACE(earlier ? "with an earlier output" : "without an earlier output");
      fs::remove_all(work);
      fs::remove_all(dir / "fremd");
      fs::create_directory(work);
      fs::create_directory(dir / "fremd");
      write_file(dir / "fremd" / "index.dat", "foreign index data");
      write_file(work / "out.txt", "b##a");
      if (earlier) write_file(work / "OUT.SRT", "earlier output");
      // Times in the past, so that any write shows.
      const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
      // The times are set before make puts links in place: last_write_time follows links, and the
      // snapshots in expect_refused_untouched have to see the old times.
      for (const fs::path& file : {dir / "fremd" / "index.dat", work / "out.txt"}) {
        fs::last_write_time(file, past);
      }
      if (earlier) fs::last_write_time(work / "OUT.SRT", past);
      row.make();
      // A failed assertion inside make returns from that lambda only, so the failure has to be
      // asked for here. Otherwise the run would start without the control file that the case is
      // about.
      if (::testing::Test::HasFatalFailure()) return;
      // The directory above work is compared too, so that a write through the link into
      // fremd/index.dat shows. An input out.txt has OUT.SRT as its output, the name that the cases
      // link to.
      expect_refused_untouched(dir, work, {"out.txt", "##"}, NOT_REGULAR_OUTPUT,
                               reason_line(CTL, NOT_REGULAR_REASON));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST_F(GuardTest, ControlFileThatIsNoOrdinaryFileIsRefused) {
  // The lambdas below capture these two paths by reference and look at them only when
  // expect_control_files_refused calls make. Both must keep the value work/KALMUR.CTL until that
  // call returns.
  const fs::path work = here("work");
  const fs::path ctl = work / CTL;
  const std::vector<ControlCase> cases = {
      {"link to a file outside", [&] { fs::create_symlink(dir_ / "fremd" / "index.dat", ctl); },
       false},
      {"link to a file outside by a relative path",
       [&] { fs::create_symlink("../fremd/index.dat", ctl); }, false},
      {"dangling link", [&] { fs::create_symlink("nirgends.dat", ctl); }, false},
      {"dangling link into a missing directory",
       [&] { fs::create_symlink("fehlt/nirgends.dat", ctl); }, false},
      {"link to the earlier output", [&] { fs::create_symlink("OUT.SRT", ctl); }, true},
      {"link to a link to the earlier output",
       [&] {
         // The second link leads to OUT.SRT only by way of the first, so following a single step
         // would not show that the earlier output is meant. Both link texts are relative to work,
         // where the links lie.
         fs::create_symlink("OUT.SRT", work / "zwischen");
         fs::create_symlink("zwischen", ctl);
       },
       true},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(ctl.c_str(), 0666), 0); }, false},
      {"link to a FIFO",
       [&] {
         // Opening a FIFO waits for a process at its other end, and none comes here. A run that
         // opened what the link leads to before checking its type would hang until the refusal
         // timeout reports it.
         ASSERT_EQ(mkfifo((work / "rohr").c_str(), 0666), 0);
         fs::create_symlink("rohr", ctl);
       },
       false},
      {"directory", [&] { fs::create_directory(ctl); }, false},
      {"directory with a file in it",
       [&] {
         // A run that cleared the way by removing the directory would lose the file in it, and the
         // comparison of the trees would show that.
         fs::create_directory(ctl);
         write_file(ctl / "inhalt", "kept");
       },
       false},
      {"link to a directory",
       [&] {
         fs::create_directory(work / "ordner");
         fs::create_symlink("ordner", ctl);
       },
       false},
  };
  expect_control_files_refused(dir_, cases);
}

// A link that leads nowhere because it leads back to itself is a link all the same.
TEST_F(GuardTest, ControlFileThatIsALinkLoopIsRefusedAsALink) {
  // Following such a link fails with a different error from the one for a missing file, so a run
  // that only asks where the link leads could take it for neither missing nor a link. The expected
  // refusal is the same as for the other links.
  const fs::path work = here("work");
  const fs::path ctl = work / CTL;
  const std::vector<ControlCase> cases = {
      {"link to itself", [&] { fs::create_symlink(CTL, ctl); }, false},
      {"two links to each other",
       [&] {
         // KALMUR.CTL leads to kreis and kreis back to KALMUR.CTL. Creating a link does not look
         // at its target, so the first can be made before the second exists.
         fs::create_symlink(CTL, work / "kreis");
         fs::create_symlink("kreis", ctl);
       },
       false},
  };
  expect_control_files_refused(dir_, cases);
}

TEST_F(GuardTest, ControlFileThatIsTheEarlierOutputIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> directories;
    std::string input;        // the input's name
    std::string earlier;      // the file that holds the earlier output
    std::string output_link;  // when set: a link at the output name to `earlier`
    std::string output_name;  // the output name the message gives
  };
  // A hard link is an ordinary file, so a check of the file type lets it pass: only comparing the
  // identity of the files shows that the control file and the output are one. In the last row the
  // output name is itself a link, so its target has to be compared.
  const Case cases[] = {
      {"hard link to the output here", {}, "out.txt", "OUT.SRT", "", "OUT.SRT"},
      {"hard link to the output beside an input elsewhere",
       {"texte"},
       "texte/brief.txt",
       "texte/BRIEF.SRT",
       "",
       "texte/BRIEF.SRT"},
      {"hard link to the file the output name links to",
       {"ablage"},
       "out.txt",
       "ablage/alt.srt",
       "ablage/alt.srt",
       "OUT.SRT"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path work = fresh_work();
    for (const std::string& directory : row.directories) fs::create_directory(work / directory);
    write_file(work / row.input, "b##a");
    write_file(work / row.earlier, "earlier output");
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(work / row.input, past);
    fs::last_write_time(work / row.earlier, past);
    if (!row.output_link.empty()) fs::create_symlink(row.output_link, work / "OUT.SRT");
    // The hard link comes last because it raises the link count and changes the status time of the
    // earlier output. Made here, it is already part of the snapshot that the refusal is measured
    // against.
    ASSERT_EQ(link((work / row.earlier).c_str(), (work / CTL).c_str()), 0) << strerror(errno);
    // The message gives the output name as derived from the input, also where that name is a link:
    // the third case reports OUT.SRT and not ablage/alt.srt.
    expect_refused_untouched(dir_, work, {row.input, "##"},
                             BANNER + "Ausgabedatei ist die Steuerdatei: " + row.output_name + "\n",
                             reason_line(row.output_name, SAME_FILE_REASON));
  }
}

TEST_F(GuardTest, ControlFileThatIsTheInputIsRefused) {
  struct Case {
    const char* name;
    std::string input_arg;
    std::function<void(const fs::path&)> make;  // makes the input in the given directory
  };
  const Case cases[] = {
      {"input named KALMUR.CTL", CTL, [](const fs::path& w) { write_file(w / CTL, "b##a"); }},
      {"input named ./KALMUR.CTL", "./KALMUR.CTL",
       [](const fs::path& w) { write_file(w / CTL, "b##a"); }},
      {"input named through the parent directory", "../work/KALMUR.CTL",
       [](const fs::path& w) { write_file(w / CTL, "b##a"); }},
      {"KALMUR.CTL a link to the input", "brief.txt",
       [](const fs::path& w) {
         write_file(w / "brief.txt", "b##a");
         fs::create_symlink("brief.txt", w / CTL);
       }},
      {"KALMUR.CTL a link to a link to the input", "brief.txt",
       [](const fs::path& w) {
         write_file(w / "brief.txt", "b##a");
         fs::create_symlink("brief.txt", w / "zwischen");
         fs::create_symlink("zwischen", w / CTL);
       }},
      {"KALMUR.CTL a hard link to the input", "brief.txt",
       [](const fs::path& w) {
         write_file(w / "brief.txt", "b##a");
         ASSERT_EQ(link((w / "brief.txt").c_str(), (w / CTL).c_str()), 0);
       }},
      {"input a link to KALMUR.CTL", "verweis.txt",
       [](const fs::path& w) {
         write_file(w / CTL, "b##a");
         fs::create_symlink(CTL, w / "verweis.txt");
       }},
      {"KALMUR.CTL a hard link to an input elsewhere", "texte/brief.txt",
       [](const fs::path& w) {
         fs::create_directory(w / "texte");
         write_file(w / "texte/brief.txt", "b##a");
         ASSERT_EQ(link((w / "texte/brief.txt").c_str(), (w / CTL).c_str()), 0);
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path work = fresh_work();
    row.make(work);
    if (::testing::Test::HasFatalFailure()) return;
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const auto& entry : fs::recursive_directory_iterator(work)) {
      if (entry.is_regular_file() && !entry.is_symlink()) fs::last_write_time(entry.path(), past);
    }
    expect_refused_untouched(dir_, work, {row.input_arg, "##"}, INPUT_IS_CONTROL_OUTPUT,
                             reason_line(CTL, SAME_FILE_REASON));
  }
}

// Only the control file of the current directory is the run's own: another directory's is an
// ordinary input.
TEST_F(GuardTest, ControlFileOfAnotherDirectoryIsAnOrdinaryInput) {
  const fs::path work = fresh_work();
  fs::create_directory(work / "sub");
  write_file(work / "sub" / CTL, "c##d");
  write_file(work / CTL, "earlier index");
  const ChildRun got = run_child(KALMUR_BINARY, {"sub/KALMUR.CTL", "##"}, {.cwd = work});
  EXPECT_TRUE(got.end.exited && got.end.exit_status == 0) << got.describe();
  EXPECT_EQ(read_file(work / "sub/KALMUR.SRT"), "c##d##");
}

// An output name that leads to the input, itself or by links, is refused before anything changes,
// with an earlier control file or without one.
TEST_F(GuardTest, OutputThatIsTheInputIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Tree files;
    std::vector<std::pair<std::string, std::string>> links;  // each link's name and text, in order
    std::string output_name;                                 // as the message names it
  };
  const Case cases[] = {
      {"input is its own output", {"BRIEF.SRT", "##"}, {{"BRIEF.SRT", "b##a"}}, {}, "BRIEF.SRT"},
      {"input a link, its output name a link to the same file",
       {"link.srt", "##"},
       {{"BRIEF.SRT", "b##a"}},
       {{"link.srt", "BRIEF.SRT"}, {"LINK.SRT", "BRIEF.SRT"}},
       "LINK.SRT"},
      {"output name a link to the input",
       {"out.txt", "\\n"},
       {{"out.txt", "b\na\nc"}},
       {{"OUT.SRT", "out.txt"}},
       "OUT.SRT"},
      {"output name a link to a link to the input",
       {"out.txt", "\\n"},
       {{"out.txt", "b\na\nc"}},
       {{"second", "out.txt"}, {"OUT.SRT", "second"}},
       "OUT.SRT"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    for (const bool earlier_ctl : {false, true}) {
      SCOPED_TRACE(earlier_ctl ? "with an earlier KALMUR.CTL" : "without KALMUR.CTL");
      const fs::path work = fresh_work();
      write_tree(work, row.files);
      for (const auto& [name, text] : row.links) fs::create_symlink(text, work / name);
      if (earlier_ctl) write_file(work / CTL, "earlier index");
      expect_refused_untouched(dir_, work, row.args,
                               BANNER + OUTPUT_IS_INPUT + row.output_name + "\n",
                               reason_line(row.output_name, SAME_FILE_REASON));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// 3. The input must be a regular file.

// The input must be a regular file that is there: anything else is "Datei nicht gefunden", with
// the refusal's reason where it is no regular file and the system's where there is no file at all,
// and leaves every file as it was, an earlier control file too.
TEST_F(GuardTest, InputThatIsNoRegularFileIsNotFound) {
  const std::string no_file = "No such file or directory";
  struct Case {
    const char* name;
    std::string input;  // the input's name
    std::function<void(const fs::path&)> make;
    std::string reason;  // of the reason line
  };
  const Case cases[] = {
      {"FIFO", "rohr.txt",
       [](const fs::path& w) { ASSERT_EQ(mkfifo((w / "rohr.txt").c_str(), 0666), 0); },
       NOT_REGULAR_REASON},
      {"link to a FIFO", "verweis.txt",
       [](const fs::path& w) {
         ASSERT_EQ(mkfifo((w / "rohr").c_str(), 0666), 0);
         fs::create_symlink("rohr", w / "verweis.txt");
       },
       NOT_REGULAR_REASON},
      {"link to /dev/zero", "null.txt",
       [](const fs::path& w) { fs::create_symlink("/dev/zero", w / "null.txt"); },
       NOT_REGULAR_REASON},
      {"link to /dev/null", "leer.txt",
       [](const fs::path& w) { fs::create_symlink("/dev/null", w / "leer.txt"); },
       NOT_REGULAR_REASON},
      {"directory", "ordner.txt", [](const fs::path& w) { fs::create_directory(w / "ordner.txt"); },
       NOT_REGULAR_REASON},
      {"link to a directory", "verweis.txt",
       [](const fs::path& w) {
         fs::create_directory(w / "ordner");
         fs::create_symlink("ordner", w / "verweis.txt");
       },
       NOT_REGULAR_REASON},
      {"dangling link", "verweis.txt",
       [](const fs::path& w) { fs::create_symlink("fehlt.txt", w / "verweis.txt"); }, no_file},
      {"no file at all", "fehlt.txt", [](const fs::path&) {}, no_file},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    for (const bool earlier_ctl : {false, true}) {
      SCOPED_TRACE(earlier_ctl ? "with an earlier KALMUR.CTL" : "without KALMUR.CTL");
      const fs::path work = fresh_work();
      row.make(work);
      if (::testing::Test::HasFatalFailure()) return;
      if (earlier_ctl) write_file(work / CTL, "earlier index");
      expect_refused_untouched(dir_, work, {row.input, "##"}, NOT_FOUND_OUTPUT,
                               reason_line(row.input, row.reason));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// 4. Write-protected input and earlier output, for root and for another user.

struct RunAs {
  const char* name;
  bool nobody;
};

// An input without any write bit is no input, for root as well (root may write any file): the
// run is "Datei nicht gefunden" and leaves every file as it was, with an earlier output or
// without one; run by the caller, and as root by nobody too.
TEST_F(GuardTest, WriteProtectedInputIsNotFound) {
  // An ordinary user runs the cases as himself. Root needs nobody as a second user, and since the
  // helper stands after the check for root, the permissions of the directory are changed only in
  // that case.
  if (geteuid() == 0 && !prepare_for_nobody()) {
    GTEST_SKIP() << "running as root without /usr/bin/setpriv: no other user to run as";
  }
  // None of these modes has a write bit, for anyone. Root may open such a file for writing all the
  // same, so a refusal for root cannot come from a failed open: the mode itself has to be looked
  // at. The expected reason is the same for both users.
  const fs::perms modes[] = {static_cast<fs::perms>(0444), static_cast<fs::perms>(0400),
                             static_cast<fs::perms>(0555), static_cast<fs::perms>(0000)};
  std::vector<RunAs> users{{geteuid() == 0 ? "root" : "this user", false}};
  if (geteuid() == 0) users.push_back({"nobody", true});
  for (const RunAs& user : users) {
    SCOPED_TRACE(user.name);
    for (const fs::perms mode : modes) {
      char mode_text[16];
      std::snprintf(mode_text, sizeof mode_text, "mode %04o", static_cast<unsigned>(mode));
      SCOPED_TRACE(mode_text);
      for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "with an earlier output" : "without an earlier output");
        const fs::path work = fresh_work();
        // With the directory open to everyone, nobody could make the control file and the output
        // in it. The refusal can then come only from the mode of the input.
        fs::permissions(work, fs::perms::all);
        write_file(work / "fest.txt", "b##a");
        if (earlier) {
          write_file(work / "FEST.SRT", "earlier output");
          fs::permissions(work / "FEST.SRT", static_cast<fs::perms>(0666));
        }
        // The mode is set last, since an ordinary user could no longer write the content into a
        // protected file.
        fs::permissions(work / "fest.txt", mode);
        expect_refused_untouched(dir_, work, {"fest.txt", "##"}, NOT_FOUND_OUTPUT,
                                 reason_line("fest.txt", WRITE_PROTECTED_REASON), user.nobody);
      }
    }
  }
}

TEST_F(GuardTest, WriteProtectedEarlierOutputIsRefused) {
  if (geteuid() == 0 && !prepare_for_nobody()) {
    GTEST_SKIP() << "running as root without /usr/bin/setpriv: no other user to run as";
  }
  struct Case {
    const char* name;
    std::string input;
    std::string protected_file;  // the earlier output's file
    unsigned mode;
    std::string output_link;  // when set: a link at the output name to the protected file
    std::string output_name;
  };
  const Case cases[] = {
      {"0444", "out.txt", "OUT.SRT", 0444, "", "OUT.SRT"},
      {"0400", "out.txt", "OUT.SRT", 0400, "", "OUT.SRT"},
      {"0555", "out.txt", "OUT.SRT", 0555, "", "OUT.SRT"},
      {"0000", "out.txt", "OUT.SRT", 0000, "", "OUT.SRT"},
      {"output name a link to a 0444 file", "out.txt", "ablage.srt", 0444, "ablage.srt", "OUT.SRT"},
      {"0444 beside an input elsewhere", "texte/brief.txt", "texte/BRIEF.SRT", 0444, "",
       "texte/BRIEF.SRT"},
  };
  std::vector<RunAs> users{{geteuid() == 0 ? "root" : "this user", false}};
  if (geteuid() == 0) users.push_back({"nobody", true});
  for (const RunAs& user : users) {
    SCOPED_TRACE(user.name);
    for (const Case& row : cases) {
      SCOPED_TRACE(row.name);
      const fs::path work = fresh_work();
      fs::create_directory(work / "texte");
      // Sticky, as /tmp is: nobody but its owner may move the link at the output name there.
      fs::permissions(work, fs::perms::all | fs::perms::sticky_bit);
      fs::permissions(work / "texte", fs::perms::all);
      write_file(work / row.input, "b##a");
      fs::permissions(work / row.input, static_cast<fs::perms>(0666));
      write_file(work / row.protected_file, "earlier output");
      fs::permissions(work / row.protected_file, static_cast<fs::perms>(row.mode));
      if (!row.output_link.empty()) fs::create_symlink(row.output_link, work / "OUT.SRT");
      expect_refused_untouched(dir_, work, {row.input, "##"},
                               BANNER + CANNOT_CREATE_OUTPUT + row.output_name + "\n",
                               reason_line(row.output_name, WRITE_PROTECTED_REASON), user.nobody);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// 5. An end marker longer than the read window.

TEST_F(GuardTest, EndMarkerLongerThanTheReadWindowLeavesTheInput) {
  struct Case {
    const char* name;
    std::string marker_arg;
    std::string input_after;  // of the input "abcd"
    bool control_emptied;     // the run came as far as emptying KALMUR.CTL
  };
  // A marker that no window can hold is refused before any change: no control file or output is
  // made, and none is emptied.
  const Case cases[] = {
      {"61441 bytes", std::string(61441, 'h'), "abcd", false},
      {"70000 bytes", std::string(70000, 'h'), "abcd", false},
      {"131000 bytes", std::string(131000, 'h'), "abcd", false},
      {"62000 bytes written as \\r",
       [] {
         std::string arg;
         for (int i = 0; i < 62000; ++i) arg += "\\r";
         return arg;
       }(),
       "abcd", false},
      // A marker that fits the window would make the unit with it too large: the scan before any
      // change finds that out.
      {"61440 bytes fit the window", std::string(61440, 'h'), "abcd", false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    for (const bool earlier_ctl : {false, true}) {
      SCOPED_TRACE(earlier_ctl ? "with an earlier KALMUR.CTL" : "without KALMUR.CTL");
      for (const bool earlier_output : {false, true}) {
        SCOPED_TRACE(earlier_output ? "with an earlier output" : "without an earlier output");
        const fs::path work = fresh_work();
        Tree files{{"vier.txt", "abcd"}};
        if (earlier_output) files["VIER.SRT"] = "earlier output";
        if (earlier_ctl) files[CTL] = std::string(128, 'i');
        write_tree(work, files);

        const ChildRun got = run_child(KALMUR_BINARY, {"vier.txt", row.marker_arg}, {.cwd = work});
        EXPECT_TRUE(got.end.exited) << got.describe();
        EXPECT_EQ(got.end.exit_status, 2) << got.describe();
        EXPECT_EQ(got.output, TOO_LARGE_OUTPUT) << printable(got.output);
        // No such marker in "abcd": it is most likely mistyped.
        EXPECT_EQ(got.errors, MISTYPED_HINT);
        Tree expected = with(files, {{"vier.txt", row.input_after}});
        if (row.control_emptied) expected[CTL] = "";
        expect_tree(tree_contents(work), expected);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// 6. A report that cannot be written.

struct ReportCase {
  const char* name;
  std::string input;
  std::string marker_arg;
  std::string marker;
  std::string input_appended;  // the input with the marker appended
  std::string hint{};          // the line on standard error before the failed report's
};

std::vector<ReportCase> report_cases() {
  return {
      {"input that ends with its marker", "b##c##a##", "##", "##", "b##c##a##"},
      {"input that gets its marker", "b##c##a", "##", "##", "b##c##a##"},
      {"unit limit reached with data after it", units(961, 16, "\r\n", true), "\\r\\n", "\r\n",
       units(961, 16, "\r\n", true)},
  };
}

// The exact point of the stop is left open: the input may have its marker or not, and the control
// file may be missing, empty or hold records. Both are then taken out of the tree, and what is
// left must be exactly the earlier output or nothing, which also rules out an unfinished output.
void expect_stopped_run_left(const fs::path& work, const ReportCase& row, bool earlier) {
  Tree after = tree_contents(work);
  const std::string input = after.count("brief.txt") ? after.at("brief.txt") : "<missing>";
  EXPECT_TRUE(input == row.input || input == row.input_appended)
      << "input neither unchanged nor completely appended: " << printable(input);
  expect_consistent_control_file(after.count(CTL) ? after.at(CTL) : "<missing>", row.input_appended,
                                 row.marker);
  after.erase("brief.txt");
  after.erase(CTL);
  Tree rest;
  if (earlier) rest["BRIEF.SRT"] = "earlier output";
  expect_tree(after, rest);
}

TEST_F(GuardTest, ReportThatCannotBeWrittenStopsBeforeTheOutputIsPlaced) {
  struct Sink {
    const char* name;
    Stream out;
    Stream err;
    bool ignore_sigpipe;
  };
  // /dev/full refuses each write with an error. A pipe without a reader does so only if SIGPIPE is
  // ignored, as the signal would end the process otherwise; ClosedPipeEndsTheRunBySigpipe covers
  // that end.
  const Sink sinks[] = {
      {"stdout on /dev/full", Stream::DEV_FULL, Stream::PIPE, false},
      {"stdout a closed pipe, SIGPIPE ignored", Stream::BROKEN_PIPE, Stream::PIPE, true},
      // The message for standard error must not land in a file of the run.
      {"stdout on /dev/full, stderr closed", Stream::DEV_FULL, Stream::CLOSED, false},
  };
  for (const Sink& sink : sinks) {
    SCOPED_TRACE(sink.name);
    for (const ReportCase& row : report_cases()) {
      SCOPED_TRACE(row.name);
      for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "with an earlier output" : "without an earlier output");
        const fs::path work = fresh_work();
        write_file(work / "brief.txt", row.input);
        if (earlier) write_file(work / "BRIEF.SRT", "earlier output");

        ChildOptions options{.cwd = work, .out = sink.out, .err = sink.err};
        if (sink.ignore_sigpipe) options.ignored_signals = {SIGPIPE};
        const ChildRun got = run_child(KALMUR_BINARY, {"brief.txt", row.marker_arg}, options);
        EXPECT_TRUE(got.end.exited) << got.describe();
        EXPECT_EQ(got.end.exit_status, 2) << got.describe();
        // When standard error is closed no message can be collected. That no file took it is shown
        // by the check of the files that follows for every sink.
        if (sink.err == Stream::PIPE) {
          EXPECT_EQ(got.errors, row.hint + REPORT_FAILED_LINE) << printable(got.errors);
        }
        expect_stopped_run_left(work, row, earlier);
      }
    }
  }
}

// Standard output that is a non-blocking pipe, full when the run begins and drained only a second
// later, as a slow reader leaves it: the run waits until it takes the report, and completes.
TEST_F(GuardTest, NonBlockingStandardOutputThatIsFullForAWhileIsWaitedFor) {
  const fs::path work = fresh_work();
  write_tree(work, {{"voll.txt", "z\ny\n"}});
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
  std::size_t filler = 0;
  const std::string block(4096, 'f');
  for (;;) {
    const ssize_t put = write(ends[1], block.data(), block.size());
    if (put <= 0) break;
    filler += static_cast<std::size_t>(put);
  }
  ASSERT_GT(filler, 0u);
  Child run(KALMUR_BINARY, {"voll.txt", "\\n"},
            {.cwd = work, .out = Stream::DESCRIPTOR, .stdout_descriptor = ends[1]});
  close(ends[1]);
  ASSERT_TRUE(run.started());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::string got;
  char chunk[65536];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  close(ends[0]);
  const std::optional<ChildEnd> end = run.wait();
  ASSERT_TRUE(end.has_value()) << "the run did not end";
  EXPECT_TRUE(end->exited && end->exit_status == 0) << end->describe();
  ASSERT_GE(got.size(), filler);
  EXPECT_EQ(got.substr(filler), complete_run_output(2, "VOLL.SRT"));
  expect_tree(tree_contents(work),
              {{"voll.txt", "z\ny\n"}, {"VOLL.SRT", "y\nz\n"}, {CTL, tree_contents(work)[CTL]}});
}

TEST_F(GuardTest, ClosedPipeEndsTheRunBySigpipe) {
  for (const ReportCase& row : report_cases()) {
    SCOPED_TRACE(row.name);
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(earlier ? "with an earlier output" : "without an earlier output");
      const fs::path work = fresh_work();
      write_file(work / "brief.txt", row.input);
      if (earlier) write_file(work / "BRIEF.SRT", "earlier output");

      // No signal is ignored here, so the first write to the pipe without a reader ends the
      // process. An end by signal runs no destructors, and the check of the files shows that none
      // is left unfinished even so.
      const ChildRun got = run_child(KALMUR_BINARY, {"brief.txt", row.marker_arg},
                                     {.cwd = work, .out = Stream::BROKEN_PIPE});
      EXPECT_FALSE(got.end.exited) << got.describe();
      EXPECT_EQ(got.end.signal_number, SIGPIPE) << got.describe();
      expect_stopped_run_left(work, row, earlier);
    }
  }
}

// Runs the fault binary with args (standard output and error pipes) until it stops itself
// (pause:K), then closes the test's end of its standard output, so that the pipe has no reader
// from then on, and lets it go on; paused tells whether it stopped at all.
ChildRun close_stdout_at_pause(const std::vector<std::string>& args, const ChildOptions& options,
                               bool& paused) {
  // The order matters: the pipe loses its reader while the child is stopped, so that everything
  // written before operation K arrives and nothing after it can. A child that did not stop is left
  // alone and collected as it is, with paused false.
  Child child(KALMUR_FAULT_BINARY, args, options);
  paused = child.wait_stopped();
  if (paused) {
    child.close_output();
    child.resume();
  }
  return child.finish();
}

TEST_F(GuardTest, PipeThatLosesItsReaderAtAnyPointOfTheRun) {
  // The third entry has no end marker, so the run also appends one, and some of the pauses fall
  // before that change of the input and some after it.
  const std::string input = "Name: c\r\n\r\nName: a\r\n\r\nName: b";
  const std::string appended = input + "\r\n\r\n";
  const std::string sorted = "Name: a\r\n\r\nName: b\r\n\r\nName: c\r\n\r\n";
  const std::vector<std::string> args{"brief.txt", "\\r\\n\\r\\n", "Name:"};
  const fs::path work = here("work");
  auto prepare = [&] {
    fs::remove_all(work);
    fs::create_directory(work);
    write_file(work / "brief.txt", input);
    write_file(work / "BRIEF.SRT", "earlier output");
  };
  prepare();
  // The counting run gives the number of pause points and shows that the fault binary, left to
  // itself, prints the report of a complete run. The mode has to be the first argument, before
  // those of the program.
  std::vector<std::string> counting{"count"};
  counting.insert(counting.end(), args.begin(), args.end());
  const ChildRun counted = run_child(KALMUR_FAULT_BINARY, counting, {.cwd = work});
  ASSERT_EQ(counted.end.exit_status, 0) << counted.describe();
  const std::string complete_output = complete_run_output(3, "BRIEF.SRT");
  ASSERT_EQ(counted.output, complete_output);
  unsigned long operations = 0;
  unsigned long allocations = 0;
  ASSERT_EQ(std::sscanf(counted.errors.c_str(), "operations %lu allocations %lu", &operations,
                        &allocations),
            2)
      << printable(counted.errors);
  ASSERT_GT(operations, 0u);

  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE at its default");
    // Up to some point the run must stop with the earlier output intact; from there on (the output
    // is in place) it completes; never the other way round.
    bool completed_before = false;
    // Each point gets fresh files and a process of its own, as a run that has gone on cannot be
    // taken back to an earlier operation.
    for (unsigned long k = 1; k <= operations; ++k) {
      SCOPED_TRACE("pause:" + std::to_string(k));
      prepare();
      std::vector<std::string> paused_args{"pause:" + std::to_string(k)};
      paused_args.insert(paused_args.end(), args.begin(), args.end());
      ChildOptions options{.cwd = work};
      if (ignored) options.ignored_signals = {SIGPIPE};
      bool paused = false;
      const ChildRun got = close_stdout_at_pause(paused_args, options, paused);
      ASSERT_FALSE(got.timed_out) << got.describe();
      EXPECT_TRUE(paused);
      // The collected output is compared with an equally long start of the complete report, so an
      // empty one passes too. How much arrives depends on how far the run was when it stopped.
      EXPECT_EQ(complete_output.compare(0, got.output.size(), got.output), 0)
          << "not the start of a run's report: " << printable(got.output);
      Tree after = tree_contents(work);
      const bool completed = got.end.exited && got.end.exit_status == 0;
      if (completed) {
        completed_before = true;
        EXPECT_EQ(after.at("brief.txt"), appended);
        // A complete run leaves one record for each of the three entries. The tree comparison
        // below takes the control file from the run itself, so this count is the only check of its
        // content.
        EXPECT_EQ(parse_control_file(after.at(CTL)).size(), 3u);
        expect_tree(after, {{"brief.txt", appended}, {CTL, after.at(CTL)}, {"BRIEF.SRT", sorted}});
        continue;
      }
      // Once the sorted output is in place the run must end with success even if its reader is
      // gone. A stop at a later point than a completed run would mean that success depends on
      // where the reader left.
      EXPECT_FALSE(completed_before) << "stopped after a run that completed at an earlier point";
      if (ignored) {
        EXPECT_TRUE(got.end.exited) << got.describe();
        EXPECT_EQ(got.end.exit_status, 2) << got.describe();
        // Only the start is compared, since further lines may follow the message. If standard
        // error is shorter than the expected line, the comparison fails.
        EXPECT_EQ(got.errors.compare(0, REPORT_FAILED_LINE.size(), REPORT_FAILED_LINE), 0)
            << printable(got.errors);
      } else {
        EXPECT_FALSE(got.end.exited) << got.describe();
        EXPECT_EQ(got.end.signal_number, SIGPIPE) << got.describe();
      }
      const std::string now = after.count("brief.txt") ? after.at("brief.txt") : "<missing>";
      EXPECT_TRUE(now == input || now == appended)
          << "input neither unchanged nor completely appended: " << printable(now);
      expect_consistent_control_file(after.count(CTL) ? after.at(CTL) : "<missing>", appended,
                                     "\r\n\r\n");
      after.erase("brief.txt");
      after.erase(CTL);
      expect_tree(after, {{"BRIEF.SRT", "earlier output"}});
    }
    // Without this the walk would also pass if every run stopped, and the case of a reader lost
    // after the output is in place would go untested.
    EXPECT_TRUE(completed_before) << "no point after which the run completes";
  }
}

// ---------------------------------------------------------------------------------------------
// 7. A full disk: a small tmpfs in a private mount namespace.

constexpr std::size_t PAGE = 4096;
// 64 pages of 4096 bytes make a disk of 262144 bytes, small enough to be filled to an exact number
// of free pages by one file.
constexpr std::size_t DISK_PAGES = 64;

struct DiskCase {
  const char* name;
  Tree files;  // written onto the small disk before the filler
  std::vector<std::string> args;
  std::size_t free_pages;  // what the filler leaves free
  std::string output;      // expected standard output
  std::string named;       // the file that the message and the reason line name
  Tree changes;            // what the run changes; KALMUR.CTL excluded when check_control is set
  std::function<void(const std::string& control, const Tree& before)> check_control{};
};

// What a run on the small disk gave, as the forked copy of the test passes it back.
struct DiskRun {
  std::string status;  // the exit status, or "not exited"
  std::string description;
  std::string output;
  std::string errors;
  Tree before;  // the disk before the run and after it
  Tree after;
  std::string skip_reason{};  // why this machine has no small disk; empty: it has one
};

// The length in front lets a field hold any bytes, colons, line ends and zero bytes included:
// "abc" becomes "3:abc". The forked process passes its results to the test in this form, and
// get_field must take them in the order in which they were put.
void put_field(std::string& out, const std::string& field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

// at is moved only when a field was read. In "2:ab1:c" the call at 0 gives "ab" and leaves at on
// 4, where the next field begins. A length that reaches past the end gives false, so a result that
// was cut short is noticed and not read beyond its end.
bool get_field(const std::string& in, std::size_t& at, std::string& field) {
  const std::size_t colon = in.find(':', at);
  if (colon == std::string::npos) return false;
  const std::size_t length = std::stoul(in.substr(at, colon - at));
  if (colon + 1 + length > in.size()) return false;
  field = in.substr(colon + 1, length);
  at = colon + 1 + length;
  return true;
}

// The number of entries comes first, as nothing else marks where the tree ends. A tree with the
// file a holding "xy" becomes "1:11:a2:xy", and a second tree can follow directly.
void put_tree(std::string& out, const Tree& tree) {
  put_field(out, std::to_string(tree.size()));
  for (const auto& [name, content] : tree) {
    put_field(out, name);
    put_field(out, content);
  }
}

// The entries are added to whatever tree holds already, so callers pass an empty one. When a field
// is missing the function returns false and leaves the entries read so far.
bool get_tree(const std::string& in, std::size_t& at, Tree& tree) {
  std::string count;
  if (!get_field(in, at, count)) return false;
  for (std::size_t i = std::stoul(count); i > 0; --i) {
    std::string name;
    std::string content;
    if (!get_field(in, at, name) || !get_field(in, at, content)) return false;
    tree[name] = content;
  }
  return true;
}

// The free space is given in units of f_frsize, so it is turned into bytes and then into pages. A
// failed call counts as no free page.
std::size_t free_pages_of(const fs::path& path) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::size_t>(info.f_bavail) * static_cast<std::size_t>(info.f_frsize) / PAGE;
}

// In a forked child: a private mount namespace with a tmpfs of DISK_PAGES pages on disk, the files,
// the filler, the run; what came of it goes to result_path. Returns the child's exit code: 0 done,
// 77 no namespace or mount here (the reason in result_path), anything else a failed setup.
int run_in_namespace(const DiskCase& row, const fs::path& disk, const fs::path& result_path) {
  std::string result;
  auto give_up = [&](int code, const std::string& reason) {
    write_file(result_path, reason + ": " + std::strerror(errno));
    return code;
  };
  if (unshare(CLONE_NEWNS) != 0) return give_up(77, "unshare(CLONE_NEWNS)");
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return give_up(77, "making the mounts private");
  }
  const std::string options = "size=" + std::to_string(DISK_PAGES * PAGE) + ",huge=never,mode=0755";
  if (mount("kalmur-small-disk", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    return give_up(77, "mounting a tmpfs");
  }
  try {
    write_tree(disk, row.files);
    const std::size_t free_now = free_pages_of(disk);
    if (free_now < row.free_pages) return give_up(78, "the files leave too little room");
    write_file(disk / "FILLER", std::string((free_now - row.free_pages) * PAGE, 'f'));
    if (free_pages_of(disk) != row.free_pages) {
      return give_up(79, "the filler left " + std::to_string(free_pages_of(disk)) +
                             " pages free instead of " + std::to_string(row.free_pages));
    }
    const Tree before = tree_contents(disk);
    const ChildRun got = run_child(KALMUR_BINARY, row.args, {.cwd = disk});
    put_field(result, got.end.exited ? std::to_string(got.end.exit_status) : "not exited");
    put_field(result, got.describe());
    put_field(result, got.output);
    put_field(result, got.errors);
    put_tree(result, before);
    put_tree(result, tree_contents(disk));
  } catch (const std::exception& error) {
    return give_up(80, error.what());
  }
  write_file(result_path, result);
  return 0;
}

// Runs row on a small disk of its own, dir/disk, in a forked copy of the test, and checks that the
// disk went with the copy's namespace; a machine without such a disk sets skip_reason.
void run_on_small_disk(const DiskCase& row, const fs::path& dir, DiskRun& run) {
  const fs::path disk = dir / "disk";
  const fs::path result_path = dir / "result";
  struct stat outside;
  ASSERT_EQ(stat(dir.c_str(), &outside), 0);
  fs::remove_all(disk);
  fs::remove(result_path);
  fs::create_directory(disk);
  Child copy = Child::fork_copy([&] { return run_in_namespace(row, disk, result_path); });
  ASSERT_TRUE(copy.started());
  const std::optional<ChildEnd> end = copy.wait(std::chrono::seconds(60));
  if (!end) {
    copy.kill_and_reap();
    FAIL() << "the run on the small disk did not end";
  }
  // The tmpfs went with the namespace: the directory is the test's own again, and empty.
  struct stat mount_point;
  ASSERT_EQ(stat(disk.c_str(), &mount_point), 0);
  EXPECT_EQ(mount_point.st_dev, outside.st_dev) << "a mount is left on " << disk;
  EXPECT_TRUE(fs::is_empty(disk));
  const std::string result = read_file(result_path);
  ASSERT_TRUE(end->exited) << end->describe() << "; " << printable(copy.output())
                           << printable(copy.errors());
  if (end->exit_status == 77) {
    run.skip_reason = "no small tmpfs here: " + result;
    return;
  }
  ASSERT_EQ(end->exit_status, 0) << result << "; " << printable(copy.output())
                                 << printable(copy.errors());
  std::size_t at = 0;
  ASSERT_TRUE(get_field(result, at, run.status) && get_field(result, at, run.description) &&
              get_field(result, at, run.output) && get_field(result, at, run.errors) &&
              get_tree(result, at, run.before) && get_tree(result, at, run.after));
}

TEST_F(GuardTest, FullDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace with a small tmpfs needs root";
  if (!fs::exists("/usr/bin/unshare") && !fs::exists("/bin/unshare")) {
    GTEST_SKIP() << "no unshare here";
  }
  const std::string marker = "##";
  // 100 and 300 units of 40 bytes: 4000 and 12000 bytes (1 and 3 pages), control files of 6400
  // and 19200 bytes (2 and 5 pages).
  const std::string input_100 = units(100, 40, marker, true);
  const std::string input_300 = units(300, 40, marker, true);
  const std::string sorted_300 = units(300, 40, marker, false);
  // 4096 bytes that do not end with the marker: the marker needs a new page.
  const std::string page_full = units(102, 40, marker, true) + "Name ohne Ende..";
  const std::string page_but_one = units(102, 40, marker, true) + "Name ohne Ende.";
  const std::string earlier = "earlier output";

  // The sort writes the control file: a first block of count records in key order, each of them
  // a unit of the input.
  auto first_records_in_key_order = [marker](std::size_t count) {
    return [count, marker](const std::string& control, const Tree& before) {
      const std::vector<CtlRecord> records = parse_control_file(control);
      ASSERT_EQ(records.size(), count);
      for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_LE(records[i - 1].key, records[i].key) << i;
      }
      expect_consistent_control_file(control, before.at("daten.txt"), marker);
    };
  };
  auto records_sorted = [&](const std::string& control, const Tree& before) {
    const std::vector<CtlRecord> records = parse_control_file(control);
    EXPECT_EQ(records.size(), 300u);
    expect_sorted_run(before.at("daten.txt"), marker, records, sorted_300);
  };

  const DiskCase cases[] = {
      {"control file: no page free",
       {{"daten.txt", input_100}, {"DATEN.SRT", earlier}},
       {"daten.txt", "##"},
       0,
       BANNER + SCAN_PHASE + "Sortieren\n" + WRITE_FAILED + "KALMUR.CTL\n",
       "KALMUR.CTL",
       {{CTL, ""}}},
      {"control file: its second block of records finds no page",
       {{"daten.txt", input_100}, {"DATEN.SRT", earlier}},
       {"daten.txt", "##"},
       1,
       BANNER + SCAN_PHASE + "Sortieren\n" + WRITE_FAILED + "KALMUR.CTL\n",
       "KALMUR.CTL",
       {},
       first_records_in_key_order(64)},
      {"output: no page free after the control file",
       {{"daten.txt", input_300}, {"DATEN.SRT", earlier}},
       {"daten.txt", "##"},
       5,
       BANNER + SCAN_PHASE + "Sortieren\nSortierte Datei schreiben\n" + WRITE_FAILED +
           "DATEN.SRT\n",
       "DATEN.SRT",
       {},
       records_sorted},
      {"output: its last page finds no room",
       {{"daten.txt", input_300}, {"DATEN.SRT", earlier}},
       {"daten.txt", "##"},
       5 + 2,
       BANNER + SCAN_PHASE + "Sortieren\nSortierte Datei schreiben\n" + WRITE_FAILED +
           "DATEN.SRT\n",
       "DATEN.SRT",
       {},
       records_sorted},
      {"output beside an input elsewhere",
       {{"texte", DIRECTORY}, {"texte/daten.txt", input_300}, {"texte/DATEN.SRT", earlier}},
       {"texte/daten.txt", "##"},
       5 + 1,
       BANNER + SCAN_PHASE + "Sortieren\nSortierte Datei schreiben\n" + WRITE_FAILED +
           "texte/DATEN.SRT\n",
       "texte/DATEN.SRT",
       {},
       [&](const std::string& control, const Tree& before) {
         const std::vector<CtlRecord> records = parse_control_file(control);
         EXPECT_EQ(records.size(), 300u);
         expect_sorted_run(before.at("texte/daten.txt"), marker, records, sorted_300);
       }},
      {"end marker: the input fills its last page",
       {{"daten.txt", page_full}, {"DATEN.SRT", earlier}},
       {"daten.txt", "##"},
       0,
       BANNER + WRITE_FAILED + "daten.txt\n",
       "daten.txt",
       {{CTL, ""}}},
      {"end marker: only its first byte finds room",
       {{"daten.txt", page_but_one}, {"DATEN.SRT", earlier}},
       {"daten.txt", "##"},
       0,
       BANNER + WRITE_FAILED + "daten.txt\n",
       "daten.txt",
       {{CTL, ""}}},
      {"end marker over the last Ctrl-Z of a full page",
       {{"daten.txt", page_but_one + "\x1A"}, {"DATEN.SRT", earlier}},
       {"daten.txt", "##"},
       0,
       BANNER + WRITE_FAILED + "daten.txt\n",
       "daten.txt",
       {{CTL, ""}}},
      {"end marker of an input elsewhere",
       {{"texte", DIRECTORY}, {"texte/brief.txt", page_full}, {"texte/BRIEF.SRT", earlier}},
       {"texte/brief.txt", "\\r\\n\\r\\n"},
       0,
       BANNER + WRITE_FAILED + "texte/brief.txt\n",
       "texte/brief.txt",
       {{CTL, ""}}},
  };
  for (const DiskCase& row : cases) {
    SCOPED_TRACE(row.name);
    DiskRun run;
    run_on_small_disk(row, dir_, run);
    if (HasFatalFailure()) return;
    if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
    EXPECT_EQ(run.status, "2") << run.description;
    EXPECT_EQ(run.output, row.output) << printable(run.output);
    // The reason of the stop, as the system gives it.
    EXPECT_EQ(run.errors, reason_line(row.named, "No space left on device"))
        << printable(run.errors);
    Tree after = run.after;
    expect_no_unfinished_output(after);
    Tree expected = with(run.before, row.changes);
    if (row.check_control) {
      row.check_control(after.count(CTL) ? after.at(CTL) : "<missing>", run.before);
      after.erase(CTL);
    }
    expect_tree(after, expected);
  }
}

// ---------------------------------------------------------------------------------------------
// 8. The reason of a stop, on standard error, while standard output stays as it is.

TEST_F(GuardTest, EveryStopSaysWhyOnStandardError) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> args;
    bool nobody;
    std::optional<rlim_t> file_size_limit;
    std::string output;
    std::string errors;
  };
  const Case cases[] = {
      {"a missing input",
       [](const fs::path&) {},
       {"fehlt.txt", "##"},
       false,
       std::nullopt,
       NOT_FOUND_OUTPUT,
       reason_line("fehlt.txt", "No such file or directory")},
      {"a directory",
       [](const fs::path& w) { fs::create_directory(w / "ordner"); },
       {"ordner", "##"},
       false,
       std::nullopt,
       NOT_FOUND_OUTPUT,
       reason_line("ordner", NOT_REGULAR_REASON)},
      {"an empty name",
       [](const fs::path&) {},
       {"", "##"},
       false,
       std::nullopt,
       NOT_FOUND_OUTPUT,
       reason_line("", "No such file or directory")},
      {"a missing directory on the way",
       [](const fs::path&) {},
       {"nirgends/brief.txt", "##"},
       false,
       std::nullopt,
       NOT_FOUND_OUTPUT,
       reason_line("nirgends/brief.txt", "No such file or directory")},
      {"another user's input that the caller may not write",
       [](const fs::path& w) {
         write_file(w / "fremd.txt", "b##a");
         fs::permissions(w / "fremd.txt", static_cast<fs::perms>(0644));
       },
       {"fremd.txt", "##"},
       true,
       std::nullopt,
       NOT_FOUND_OUTPUT,
       reason_line("fremd.txt", "Permission denied")},
      {"a write-protected input",
       [](const fs::path& w) {
         write_file(w / "fest.txt", "b##a");
         fs::permissions(w / "fest.txt", static_cast<fs::perms>(0444));
       },
       {"fest.txt", "##"},
       false,
       std::nullopt,
       NOT_FOUND_OUTPUT,
       reason_line("fest.txt", WRITE_PROTECTED_REASON)},
      {"a file size limit below the output",
       [](const fs::path& w) { write_file(w / "gross.txt", units(20, 2000, "##", true)); },
       {"gross.txt", "##"},
       false,
       rlim_t{8192},
       std::string(),
       reason_line("GROSS.SRT", "File too large")},
  };
  std::string not_run;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.nobody && !can_run_as_another_user()) {
      not_run += std::string(not_run.empty() ? "" : ", ") + row.name;
      continue;
    }
    const fs::path work = fresh_work();
    fs::permissions(work, fs::perms::all);
    row.make(work);
    ChildOptions options{.cwd = work};
    options.file_size_limit = row.file_size_limit;
    if (row.nobody) options.user = NOBODY_USER;
    const ChildRun got = run_child(KALMUR_BINARY, row.args, options);
    EXPECT_TRUE(got.end.exited && got.end.exit_status == 2) << got.describe();
    if (!row.output.empty()) {
      EXPECT_EQ(got.output, row.output) << printable(got.output);
    }
    EXPECT_EQ(got.errors, row.errors) << printable(got.errors);
  }
  // Every other row ran; the test says which did not, and why.
  if (!not_run.empty())
    GTEST_SKIP() << "needs root and setpriv to run as another user: " << not_run;
}

// ---------------------------------------------------------------------------------------------
// 9. Failed allocations.

TEST_F(GuardTest, EveryFailedAllocationStopsTheRunWithFilesIntact) {
  // Names longer than the space that a string keeps inside itself make the path strings allocate
  // memory. With short names those allocations would not happen, and their failures would go
  // untested.
  const std::string directory = "ein_verzeichnis_mit_einem_wirklich_langen_namen";
  const std::string leaf = "eine_eingabedatei_mit_einem_langen_namen";
  const std::string input_name = directory + "/" + leaf + ".txt";
  std::string output_name = directory + "/" + leaf + ".SRT";
  // Only the file name is changed to upper case: the loop begins after the slash and ends before
  // ".SRT". The directory keeps its spelling, as in the output name that the report is expected to
  // give. The cast matters because toupper is not defined for negative values.
  for (std::size_t i = directory.size() + 1; i < output_name.size() - 4; ++i) {
    output_name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(output_name[i])));
  }
  // The earlier output, or where the link at the output name leads.
  const std::string archive = directory + "/ablage_der_frueheren_ausgabe_mit_langem_namen.srt";
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> markers;  // kalmur's arguments after the input
    std::string marker;
    std::string input_appended;
    std::string sorted;
    std::uint32_t units;
    bool output_link;  // the output name is a link to the earlier output
    bool no_limits = false;
  };
  const Case cases[] = {
      {"input that gets its marker",
       "Name: b\r\n\r\nName: a",
       {"\\r\\n\\r\\n"},
       "\r\n\r\n",
       "Name: b\r\n\r\nName: a\r\n\r\n",
       "Name: a\r\n\r\nName: b\r\n\r\n",
       2,
       false},
      {"input that ends with its marker, two field markers",
       "Ort: X\nName: b\n\nOrt: X\nName: a\n\n",
       {"\\n\\n", "Ort:", "Name:"},
       "\n\n",
       "Ort: X\nName: b\n\nOrt: X\nName: a\n\n",
       "Ort: X\nName: a\n\nOrt: X\nName: b\n\n",
       2,
       false},
      {"output name a link to the earlier output",
       "Name: b\r\n\r\nName: a",
       {"\\r\\n\\r\\n", "Name:"},
       "\r\n\r\n",
       "Name: b\r\n\r\nName: a\r\n\r\n",
       "Name: a\r\n\r\nName: b\r\n\r\n",
       2,
       true},
      {"beyond the limits, input that gets its marker",
       "Name: b\r\n\r\nName: a",
       {"\\r\\n\\r\\n", "Name:"},
       "\r\n\r\n",
       "Name: b\r\n\r\nName: a\r\n\r\n",
       "Name: a\r\n\r\nName: b\r\n\r\n",
       2,
       false,
       true},
  };
  const fs::path work = here("work");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args;
    if (row.no_limits) args.push_back("--no-limits");
    args.push_back(input_name);
    args.insert(args.end(), row.markers.begin(), row.markers.end());
    // Where the output name is a link, the earlier output lies in the file it leads to. A complete
    // run puts the sorted output there, and a stopped one must leave both that file and the link.
    const std::string earlier_file = row.output_link ? archive : output_name;
    Tree untouched{{directory, DIRECTORY}, {earlier_file, "earlier output"}};
    // The link's text is the bare file name, because a relative link is resolved from the
    // directory it lies in, and both files are in the same one.
    if (row.output_link) untouched[output_name] = link_to(fs::path(archive).filename().string());
    auto prepare = [&] {
      fs::remove_all(work);
      fs::create_directories(work / directory);
      write_file(work / input_name, row.input);
      write_file(work / earlier_file, "earlier output");
      if (row.output_link) fs::create_symlink(fs::path(archive).filename(), work / output_name);
    };

    prepare();
    // The counting run has to succeed first. It gives the number of allocations to walk through
    // and shows that the files of this case lead to the expected output when nothing fails.
    std::vector<std::string> counting{"count"};
    counting.insert(counting.end(), args.begin(), args.end());
    const ChildRun counted = run_child(KALMUR_FAULT_BINARY, counting, {.cwd = work});
    ASSERT_TRUE(counted.end.exited) << counted.describe();
    ASSERT_EQ(counted.end.exit_status, 0) << counted.describe();
    EXPECT_EQ(counted.output, complete_run_output(row.units, output_name));
    EXPECT_EQ(read_file(work / earlier_file), row.sorted);
    EXPECT_EQ(read_file(work / input_name), row.input_appended);
    unsigned long operations = 0;
    unsigned long allocations = 0;
    ASSERT_EQ(std::sscanf(counted.errors.c_str(), "operations %lu allocations %lu", &operations,
                          &allocations),
              2)
        << printable(counted.errors);
    ASSERT_GT(allocations, 0u) << "the run allocated nothing: the walk below would test nothing";

    // A single allocation fails in each run, on fresh files. Every number up to the count is
    // tried, so the failure reaches each step of the run that needs memory.
    for (unsigned long k = 1; k <= allocations; ++k) {
      SCOPED_TRACE("alloc:" + std::to_string(k));
      prepare();
      std::vector<std::string> failing{"alloc:" + std::to_string(k)};
      failing.insert(failing.end(), args.begin(), args.end());
      const ChildRun got = run_child(KALMUR_FAULT_BINARY, failing, {.cwd = work});
      EXPECT_TRUE(got.end.exited) << got.describe();
      EXPECT_EQ(got.end.exit_status, 2) << got.describe();
      // The length is compared first, since the subtraction would wrap for an output shorter than
      // the message. Lines printed before the failure may precede it, but nothing may follow.
      EXPECT_TRUE(got.output.size() >= OUT_OF_MEMORY_LINE.size() &&
                  got.output.compare(got.output.size() - OUT_OF_MEMORY_LINE.size(),
                                     OUT_OF_MEMORY_LINE.size(), OUT_OF_MEMORY_LINE) == 0)
          << printable(got.output);
      // This text belongs to the report of a complete run. If it appeared, the run would have
      // claimed an output that it then did not place.
      EXPECT_EQ(got.output.find("Ausgabedatei: "), std::string::npos) << printable(got.output);
      Tree after = tree_contents(work);
      const std::string input = after.count(input_name) ? after.at(input_name) : "<missing>";
      EXPECT_TRUE(input == row.input || input == row.input_appended)
          << "input neither unchanged nor completely appended: " << printable(input);
      // The records are checked against the input with its marker appended, as the scan sees it,
      // whatever state the input itself was found in.
      expect_consistent_control_file(after.count(CTL) ? after.at(CTL) : "<missing>",
                                     row.input_appended, row.marker);
      after.erase(input_name);
      after.erase(CTL);
      expect_tree(after, untouched);
    }
  }
}

}  // namespace
}  // namespace kalmur::testing
