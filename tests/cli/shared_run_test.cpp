// End-to-end tests of the real binary where a run shares its files: with other runs at the same
// time, with another process that writes the input, with signals and file size limits from
// outside, and with output names that are links. Every run's output and KALMUR.CTL are checked
// byte for byte against a model of the sort built here from the run's own input.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/cli_support.h"
#include "cli/process.h"
#include "support/temp_dir.h"

namespace kalmur::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string LF = "\n";
const std::string INPUT_CHANGED = "Eingabedatei wurde w\x84hrend des Laufs ver\x84ndert: ";
const std::string EARLIER_OUTPUT = "earlier output, kept until a new one is complete\n";
constexpr char CTRL_Z = '\x1A';

// ---------------------------------------------------------------------------------------------
// The model: units, keys and their order, written independently of the program's code.

// The file's data: its bytes without the trailing Ctrl-Z padding.
std::string data_of(const std::string& file) {
  std::size_t length = file.size();
  while (length > 0 && file[length - 1] == CTRL_Z) --length;
  return file.substr(0, length);
}

// data's units in key order, equal keys in input order; false when data does not end with the
// marker at the end of its last unit.
bool model_index(const std::string& data, const std::string& marker,
                 std::vector<ModelUnit>& units) {
  // Without a field marker the key is the unit's first line.
  units = model_sort(data, marker, "");
  std::size_t covered = 0;
  for (const ModelUnit& unit : units) covered += unit.end - unit.start;
  return covered == data.size();
}

std::string model_output(const std::string& data, const std::string& marker) {
  std::vector<ModelUnit> units;
  if (!model_index(data, marker, units)) return "<data without a final marker>";
  std::string output;
  for (const ModelUnit& unit : units) output += data.substr(unit.start, unit.end - unit.start);
  return output;
}

// Empty when records and output are exactly what a complete run on data gives; otherwise what
// differs first.
std::string index_mismatch(const std::string& data, const std::string& marker,
                           const std::vector<CtlRecord>& records, const std::string& output) {
  std::vector<ModelUnit> units;
  if (!model_index(data, marker, units)) return "the data does not end with the end marker";
  if (records.size() != units.size()) {
    return std::to_string(records.size()) + " records for " + std::to_string(units.size()) +
           " units";
  }
  std::string expected;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const CtlRecord& record = records[i];
    if (record.start != static_cast<std::int32_t>(units[i].start) ||
        record.end != static_cast<std::int32_t>(units[i].end)) {
      return "record " + std::to_string(i) + " is [" + std::to_string(record.start) + ", " +
             std::to_string(record.end) + "), the unit there is [" +
             std::to_string(units[i].start) + ", " + std::to_string(units[i].end) + ")";
    }
    if (record.key != units[i].key) return "record " + std::to_string(i) + " has another key";
    expected += data.substr(units[i].start, units[i].end - units[i].start);
  }
  if (output != expected) {
    return "the output (" + std::to_string(output.size()) +
           " bytes) is not the units in key order (" + std::to_string(expected.size()) + " bytes)";
  }
  return "";
}

std::vector<CtlRecord> control_records(const fs::path& path = CTL) {
  const std::string bytes = read_file(path);
  if (bytes == "<missing>") return {};
  return parse_control_file(bytes);
}

// ---------------------------------------------------------------------------------------------
// Inputs.

// count lines of random keys: letters of both cases (equal keys), digits, spaces, code page 437
// letters above 0x7F, empty lines, lines whose keys are cut at 55 bytes, CR inside a line.
std::string random_lines(std::mt19937& rng, std::size_t count) {
  static constexpr char ALPHABET[] = "aAbBmMzZ09 -\x8E\x84\x99";
  std::uniform_int_distribution<std::size_t> letter(0, sizeof ALPHABET - 2);
  std::uniform_int_distribution<int> style(0, 99);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    const int kind = style(rng);
    std::string line;
    if (kind < 5) {
      // empty line
    } else if (kind < 20 && !lines.empty()) {
      // the key of an earlier line in other letter case, with a tail of its own
      line = lines[rng() % lines.size()];
      for (char& c : line) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      line += "\r#" + std::to_string(i);
    } else if (kind < 30) {
      // 55 equal bytes, then bytes that the key does not hold
      line = std::string(55, 'q') + "tail " + std::to_string(rng() % 1000);
    } else {
      const std::size_t length = 1 + rng() % 8;
      for (std::size_t j = 0; j < length; ++j) line.push_back(ALPHABET[letter(rng)]);
    }
    lines.push_back(line);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// text without the end marker LF at its end, so that a run must append one.
std::string without_final_lf(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The file as a run leaves it: with the end marker appended when its data does not end with it
// (over Ctrl-Z padding, as far as that goes).
std::string with_marker(const std::string& file, const std::string& marker) {
  const std::string data = data_of(file);
  if (data.size() >= marker.size() &&
      data.compare(data.size() - marker.size(), marker.size(), marker) == 0) {
    return file;
  }
  const std::size_t padding = file.size() - data.size();
  if (padding >= marker.size()) return data + marker + file.substr(data.size() + marker.size());
  return data + marker;
}

// ---------------------------------------------------------------------------------------------
// Helpers around a run.

std::string pause_at(unsigned long operation) { return "pause:" + std::to_string(operation); }

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(stat_of(path).st_mode) & 07777u;
}

class SharedRunTest : public TempDirTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(unfinished_outputs(dir_).empty()) << "an unfinished output was left behind";
    TempDirTest::TearDown();
  }

  void expect_no_unfinished_outputs(const fs::path& root) {
    const std::vector<fs::path> left = unfinished_outputs(root);
    EXPECT_TRUE(left.empty()) << left.size() << " unfinished outputs left, first " << left.front();
  }
};

// ---------------------------------------------------------------------------------------------
// Runs at the same time.

TEST_F(SharedRunTest, EightInputsSortedAtOnceInOneDirectory) {
  constexpr int INPUTS = 8;
  for (unsigned round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> inputs;
    for (unsigned i = 0; i < INPUTS; ++i) {
      std::mt19937 rng(1000 * round + i);
      std::string input = random_lines(rng, 200 + rng() % 301);
      // Every other input lacks its final marker, so that some runs append while others scan.
      if ((i + round) % 2 == 1) input = without_final_lf(input);
      inputs.push_back(input);
      write_file("f" + std::to_string(i + 1) + ".txt", input);
    }
    std::vector<Child> runs;
    for (unsigned i = 0; i < INPUTS; ++i) {
      // Half of the runs report into a file, half into a pipe.
      ChildOptions options;
      if (i % 2 == 0) {
        options.out = Stream::TO_FILE;
        options.stdout_file = "f" + std::to_string(i + 1) + ".log";
      }
      runs.emplace_back(KALMUR_BINARY,
                        std::vector<std::string>{"f" + std::to_string(i + 1) + ".txt", "\\n"},
                        options);
      ASSERT_TRUE(runs.back().started());
    }
    for (unsigned i = 0; i < INPUTS; ++i) {
      SCOPED_TRACE("f" + std::to_string(i + 1) + ".txt");
      const std::optional<ChildEnd> end = runs[i].wait();
      ASSERT_TRUE(end.has_value()) << "the run did not end";
      EXPECT_TRUE(end->exited && end->exit_status == 0)
          << end->describe() << ", last line: " << last_line(runs[i].output());
      const std::string appended = with_marker(inputs[i], LF);
      const std::string output_name = "F" + std::to_string(i + 1) + ".SRT";
      std::vector<ModelUnit> units;
      ASSERT_TRUE(model_index(appended, LF, units));
      EXPECT_EQ(runs[i].output(),
                complete_run_output(static_cast<std::uint32_t>(units.size()), output_name));
      EXPECT_TRUE(read_file("f" + std::to_string(i + 1) + ".txt") == appended)
          << "the marker was not appended exactly once";
      EXPECT_TRUE(read_file(output_name) == model_output(appended, LF))
          << "the output is not its own input's lines in sorted order";
    }
    // The control file is the complete index of exactly one of the runs: the last to get its
    // lock. Records of one run mixed with another's match none.
    const std::vector<CtlRecord> records = control_records();
    int matches = 0;
    std::string mismatches;
    for (unsigned i = 0; i < INPUTS; ++i) {
      const std::string appended = with_marker(inputs[i], LF);
      const std::string why = index_mismatch(appended, LF, records, model_output(appended, LF));
      if (why.empty()) {
        ++matches;
      } else {
        mismatches += "\n  f" + std::to_string(i + 1) + ".txt: " + why;
      }
    }
    EXPECT_EQ(matches, 1) << "KALMUR.CTL (" << records.size()
                          << " records) is not the index of exactly one run:" << mismatches;
    expect_no_unfinished_outputs(dir_);
  }
}

TEST_F(SharedRunTest, TwoRunsOnOneInputAtOnce) {
  struct Case {
    const char* name;
    const char* first_dir;
    const char* second_dir;
  };
  const Case cases[] = {
      {"both runs in one directory, one control file", "a", "a"},
      {"runs in two directories, a control file each", "a", "b"},
  };
  fs::create_directories("shared");
  fs::create_directories("a");
  fs::create_directories("b");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    for (unsigned round = 0; round < 12; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::mt19937 rng(77 + round);
      std::string input = random_lines(rng, 300);
      input = without_final_lf(input);  // the first run appends the marker
      write_file("shared/in.txt", input);
      const std::vector<std::string> args{"../shared/in.txt", "\\n"};
      Child first(KALMUR_BINARY, args, {.cwd = row.first_dir});
      Child second(KALMUR_BINARY, args, {.cwd = row.second_dir});
      const std::optional<ChildEnd> first_end = first.wait();
      const std::optional<ChildEnd> second_end = second.wait();
      ASSERT_TRUE(first_end && second_end) << "a run did not end";
      const std::string appended = with_marker(input, LF);
      std::vector<ModelUnit> units;
      ASSERT_TRUE(model_index(appended, LF, units));
      const std::string expected_report =
          complete_run_output(static_cast<std::uint32_t>(units.size()), "../shared/IN.SRT");
      EXPECT_TRUE(first_end->exited && first_end->exit_status == 0)
          << first_end->describe() << ", last line: " << last_line(first.output());
      EXPECT_TRUE(second_end->exited && second_end->exit_status == 0)
          << second_end->describe() << ", last line: " << last_line(second.output());
      EXPECT_EQ(first.output(), expected_report);
      EXPECT_EQ(second.output(), expected_report);
      EXPECT_TRUE(read_file("shared/in.txt") == appended)
          << "the input grew by "
          << static_cast<long>(read_file("shared/in.txt").size()) - static_cast<long>(input.size())
          << " bytes instead of one marker";
      const std::string output = read_file("shared/IN.SRT");
      EXPECT_TRUE(output == model_output(appended, LF)) << "wrong output";
      for (const char* dir : {row.first_dir, row.second_dir}) {
        EXPECT_EQ(index_mismatch(appended, LF, control_records(fs::path(dir) / CTL), output), "")
            << dir << "/KALMUR.CTL";
      }
      expect_no_unfinished_outputs(dir_);
    }
  }
}

// The second run is stopped before each of its operations in turn, up to its append of the end
// marker, while the first run goes through; then the second goes on.
TEST_F(SharedRunTest, SecondRunHeldAtEachStepBeforeItsAppend) {
  struct Case {
    const char* name;
    const char* first_dir;
    const char* second_dir;
  };
  const Case cases[] = {
      {"both runs in one directory", "a", "a"},
      {"runs in two directories", "a", "b"},
  };
  fs::create_directories("shared");
  fs::create_directories("a");
  fs::create_directories("b");
  std::mt19937 rng(4242);
  std::string input = random_lines(rng, 60);
  input = without_final_lf(input);
  const std::string appended = with_marker(input, LF);
  const std::vector<std::string> args{"../shared/in.txt", "\\n"};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    for (unsigned long k = 1;; ++k) {
      SCOPED_TRACE("second run held before operation " + std::to_string(k));
      ASSERT_LT(k, 200u) << "the second run never reached its append";
      write_file("shared/in.txt", input);
      write_file("shared/IN.SRT", EARLIER_OUTPUT);
      std::vector<std::string> held_args{pause_at(k)};
      held_args.insert(held_args.end(), args.begin(), args.end());
      Child second(KALMUR_FAULT_BINARY, held_args, {.cwd = row.second_dir});
      ASSERT_TRUE(second.wait_stopped()) << "the second run did not stop";
      if (read_file("shared/in.txt") != input) {
        // It has appended the marker itself: its steps before the append are all covered.
        ASSERT_GT(k, 1u);
        second.resume();
        ASSERT_TRUE(second.wait());
        break;
      }
      // The first run goes through, unless it comes to wait for a lock that the second holds
      // (the control file's, in one directory); then the second goes on while the first waits.
      Child first(KALMUR_BINARY, args, {.cwd = row.first_dir});
      std::optional<ChildEnd> first_end;
      const auto deadline = std::chrono::steady_clock::now() + CHILD_TIMEOUT;
      while (!first_end && !first.waits_in_lock() && std::chrono::steady_clock::now() < deadline) {
        first_end = first.wait(2ms);
      }
      second.resume();
      const std::optional<ChildEnd> second_end = second.wait();
      if (!first_end) first_end = first.wait();
      ASSERT_TRUE(first_end && second_end) << "a run did not end";
      EXPECT_TRUE(first_end->exited && first_end->exit_status == 0) << first_end->describe();
      EXPECT_TRUE(second_end->exited && second_end->exit_status == 0)
          << second_end->describe() << ", last line: " << last_line(second.output());
      const std::string input_after = read_file("shared/in.txt");
      EXPECT_TRUE(input_after == appended)
          << "the input grew by "
          << static_cast<long>(input_after.size()) - static_cast<long>(input.size())
          << " bytes instead of one marker";
      EXPECT_TRUE(read_file("shared/IN.SRT") == model_output(input_after, LF)) << "wrong output";
      expect_no_unfinished_outputs(dir_);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Another process appends to the input while runs go on.

// A thread that appends records "rec 000123\n" to a file through O_APPEND, in bursts.
class AppendingWriter {
 public:
  static constexpr std::size_t RECORD_SIZE = 11;

  AppendingWriter(const fs::path& path, unsigned total, unsigned burst,
                  std::chrono::microseconds pause, std::chrono::microseconds start_delay,
                  unsigned seed)
      : thread_([this, path, total, burst, pause, start_delay, seed](std::stop_token stop) {
          const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          if (fd < 0) {
            failed_ = true;
            done_ = true;
            return;
          }
          std::mt19937 rng(seed);
          std::this_thread::sleep_for(start_delay);
          while (written_ < total && !stop.stop_requested()) {
            const unsigned this_burst =
                std::min<unsigned>(total - written_, 1 + static_cast<unsigned>(rng() % burst));
            for (unsigned i = 0; i < this_burst; ++i) {
              const std::string text = record(written_);
              if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                failed_ = true;
              }
              ++written_;
            }
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
          }
          close(fd);
          done_ = true;
        }) {}

  static std::string record(unsigned number) {
    char text[RECORD_SIZE + 1];
    std::snprintf(text, sizeof text, "rec %06u\n", number);
    return std::string(text, RECORD_SIZE);
  }

  bool done() const { return done_; }
  bool failed() const { return failed_; }
  unsigned written() const { return written_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<unsigned> written_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> failed_{false};
  std::jthread thread_;  // last: it starts once the counters above exist
};

TEST_F(SharedRunTest, RunsWhileAnotherProcessAppendsToTheInput) {
  enum class Ending { MARKER, NO_MARKER, PADDING };
  struct Case {
    const char* name;
    Ending ending;
    unsigned burst;  // at most this many records back to back
    bool spread;     // bursts spread over several runs' time, or all at once
    unsigned rounds;
  };
  const Case cases[] = {
      {"ends with the marker, writer in one tight burst", Ending::MARKER, 500, false, 8},
      {"no final marker, writer in one tight burst", Ending::NO_MARKER, 500, false, 12},
      {"Ctrl-Z padding, writer in one tight burst", Ending::PADDING, 500, false, 12},
      {"ends with the marker, writer in short bursts", Ending::MARKER, 20, true, 2},
      {"no final marker, writer in short bursts", Ending::NO_MARKER, 20, true, 3},
      {"Ctrl-Z padding, writer in short bursts", Ending::PADDING, 20, true, 3},
  };
  const std::string name = "log.txt";
  // How long one run takes here (much longer in a sanitizer build): the writer is timed by it.
  std::mt19937 sample_rng(499);
  write_file(name, random_lines(sample_rng, 200));
  std::vector<std::chrono::microseconds> times;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_child(KALMUR_BINARY, {name, "\\n"}).end.exit_status, 0);
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  const std::chrono::microseconds run_time = times[1];
  unsigned stopped_runs = 0;
  unsigned complete_runs = 0;
  unsigned stray_markers = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    for (unsigned round = 0; round < row.rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::mt19937 rng(500 + round);
      std::string data = random_lines(rng, 150 + rng() % 100);
      if (row.ending != Ending::MARKER) data = without_final_lf(data);
      const std::string original = row.ending == Ending::PADDING ? data + "\x1A\x1A" : data;
      write_file(name, original);
      fs::remove("LOG.SRT");
      std::string previous_output = "<missing>";

      // Below 960 lines in all, so that no run reaches the unit limit.
      const auto total = static_cast<unsigned>(300 + rng() % 200);
      // Spread: about 40 bursts over some eight runs.
      const auto pause = row.spread ? run_time * 8 / 40 : std::chrono::microseconds(0);
      const auto start_delay = std::chrono::microseconds(
          static_cast<long>(rng() % static_cast<unsigned long>(run_time.count() * 3 / 2 + 1)));
      AppendingWriter writer(name, total, row.burst, pause, start_delay, round);
      unsigned runs = 0;
      bool writer_done = false;
      do {
        // The writer must be done before the run starts for the last run, which must complete.
        writer_done = writer.done();
        SCOPED_TRACE("run " + std::to_string(runs) + (writer_done ? ", writer done" : ""));
        const std::size_t data_before = data_of(read_file(name)).size();
        Child run(KALMUR_BINARY, {name, "\\n"});
        const std::optional<ChildEnd> end = run.wait();
        ASSERT_TRUE(end.has_value()) << "the run did not end";
        ++runs;
        const std::string output = run.output();
        ASSERT_TRUE(end->exited && (end->exit_status == 0 || end->exit_status == 2))
            << end->describe() << ", last line: " << last_line(output);
        if (end->exit_status == 2) {
          ++stopped_runs;
          EXPECT_FALSE(writer_done) << "nothing changed the input during this run";
          EXPECT_EQ(last_line(output), INPUT_CHANGED + name);
          EXPECT_TRUE(read_file("LOG.SRT") == previous_output) << "the earlier output changed";
        } else {
          ++complete_runs;
          // The run sorted a prefix of the file as it is now that ends at a unit boundary and
          // holds at least everything that was there before the run began.
          const std::vector<CtlRecord> records = control_records();
          std::int32_t covered = 0;
          for (const CtlRecord& record : records) covered = std::max(covered, record.end);
          const std::string now = read_file(name);
          EXPECT_GE(static_cast<std::size_t>(covered), data_before);
          ASSERT_LE(static_cast<std::size_t>(covered), now.size());
          const std::string sorted_output = read_file("LOG.SRT");
          EXPECT_EQ(index_mismatch(now.substr(0, static_cast<std::size_t>(covered)), LF, records,
                                   sorted_output),
                    "");
          EXPECT_EQ(output,
                    complete_run_output(static_cast<std::uint32_t>(records.size()), "LOG.SRT"));
          if (writer_done) {
            EXPECT_EQ(static_cast<std::size_t>(covered), data_of(now).size())
                << "a run after the writer left data out";
          }
          previous_output = sorted_output;
        }
        expect_no_unfinished_outputs(dir_);
      } while (!writer_done);
      writer.join();
      ASSERT_FALSE(writer.failed()) << "a record of the writer did not go out whole";

      // The file is the original data (the end marker written over the first Ctrl-Z, perhaps),
      // then the writer's records in order, each whole, and at most one marker the run appended.
      const std::string final_file = read_file(name);
      std::vector<std::string> prefixes{original};
      if (row.ending == Ending::PADDING) prefixes.push_back(data + "\n\x1A");
      bool parsed = false;
      for (const std::string& prefix : prefixes) {
        if (final_file.compare(0, prefix.size(), prefix) != 0) continue;
        std::size_t at = prefix.size();
        unsigned records = 0;
        unsigned markers = 0;
        std::string marker_places;
        while (at < final_file.size()) {
          const std::string expected = AppendingWriter::record(records);
          if (final_file.compare(at, expected.size(), expected) == 0) {
            at += expected.size();
            ++records;
          } else if (final_file[at] == '\n') {
            marker_places += " after record " + std::to_string(records) + " at byte " +
                             std::to_string(at) + " of " + std::to_string(final_file.size()) +
                             " (data " + std::to_string(prefix.size()) + ")";
            ++at;
            ++markers;
          } else {
            break;
          }
        }
        if (at != final_file.size()) continue;
        parsed = true;
        EXPECT_EQ(records, writer.written()) << "records of the writer are missing or damaged";
        // One marker is due when the data lacked it at the start. A run that looks at the file's
        // end while a write of the writer is half done (a record across a page boundary shows
        // in parts) may append one more behind it: that case has a test of its own below, here
        // only the records' integrity and one marker at most per run count.
        const unsigned due = row.ending == Ending::NO_MARKER ? 1u : 0u;
        EXPECT_LE(markers, std::max(due, runs))
            << "end markers appended where none or one was due:" << marker_places;
        if (markers > due) stray_markers += markers - due;
      }
      EXPECT_TRUE(parsed) << "the file is not the original data followed by whole records; it has "
                          << final_file.size() << " bytes";
    }
  }
  std::cout << "runs while the input grew: " << stopped_runs << " stopped, " << complete_runs
            << " complete; end markers appended behind records that were half written when the "
               "run looked: "
            << stray_markers << "\n";
}

// Another process's append completes between the run's look at the file's end and the run's
// append of the end marker: the file may then end with the marker already, and the run must not
// go on as if its look were still true. It stops as for an input that changed; its marker stays
// behind the other process's data, as taking it back could cut off bytes that the other process
// appends meanwhile. This is what a fast writer causes when the run reads the file while a write
// of a record across a page boundary is half done.
TEST_F(SharedRunTest, NoMarkerBehindDataAppendedAfterTheLook) {
  struct Case {
    const char* name;
    std::string before;  // appended by the other process before the run starts
    std::string during;  // appended by it while the run is held before its append
  };
  const std::string record = AppendingWriter::record(123);
  const Case cases[] = {
      {"a record half written when the run looks", record.substr(0, 5), record.substr(5)},
      {"a whole record written after the look", "", record},
  };
  std::mt19937 rng(1234);
  const std::string data = without_final_lf(random_lines(rng, 40));
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string start = data + row.before;
    // The run's append of the marker: the operation before which a held run has not yet grown
    // the file, while held before the next one it has.
    unsigned long append = 0;
    for (unsigned long k = 1; append == 0; ++k) {
      ASSERT_LT(k, 200u) << "the run never appended its marker";
      write_file("in.txt", start);
      Child probe(KALMUR_FAULT_BINARY, {pause_at(k), "in.txt", "\\n"});
      ASSERT_TRUE(probe.wait_stopped());
      if (read_file("in.txt").size() > start.size()) append = k - 1;
      probe.resume();
      ASSERT_TRUE(probe.wait());
    }
    SCOPED_TRACE("held before operation " + std::to_string(append));
    write_file("in.txt", start);
    write_file("IN.SRT", EARLIER_OUTPUT);
    Child run(KALMUR_FAULT_BINARY, {pause_at(append), "in.txt", "\\n"});
    ASSERT_TRUE(run.wait_stopped());
    const int fd = open("in.txt", O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, row.during.data(), row.during.size()),
              static_cast<ssize_t>(row.during.size()));
    close(fd);
    run.resume();
    const std::optional<ChildEnd> end = run.wait();
    ASSERT_TRUE(end.has_value());
    const std::string output = run.output();
    ASSERT_TRUE(end->exited && (end->exit_status == 0 || end->exit_status == 2))
        << end->describe() << ", last line: " << last_line(output);
    const std::string expected_input = start + row.during + (end->exit_status == 2 ? "\n" : "");
    const std::string input_after = read_file("in.txt");
    EXPECT_EQ(end->exit_status, 2) << "the run went on after another process changed its input";
    EXPECT_TRUE(input_after == expected_input)
        << "the input is not the data and the other process's record: "
        << static_cast<long>(input_after.size()) - static_cast<long>(expected_input.size())
        << " bytes more, ends \""
        << printable(input_after.substr(input_after.size() -
                                        std::min<std::size_t>(input_after.size(), 14)))
        << "\"; the run ended with " << end->describe() << ", last line: " << last_line(output);
    if (end->exit_status == 2) {
      EXPECT_EQ(last_line(output), INPUT_CHANGED + "in.txt");
      EXPECT_TRUE(read_file("IN.SRT") == EARLIER_OUTPUT) << "the earlier output changed";
    } else {
      EXPECT_EQ(index_mismatch(data_of(input_after), LF, control_records(), read_file("IN.SRT")),
                "");
    }
    expect_no_unfinished_outputs(dir_);
  }
}

// A rewrite of the same size by another process in the moment around the append, which the
// append's own times cover: the output holds the input's bytes as they are after the run, in the
// order of their own keys, never the new bytes in the order of the old ones.
TEST_F(SharedRunTest, ASameSizeRewriteAroundTheAppendGivesTheOrderOfTheNewBytes) {
  write_file("in.txt", "b\na\nc");
  const ChildRun traced = run_child(KALMUR_FAULT_BINARY, {"trace", "in.txt", "\\n"});
  const std::vector<std::string> kinds = split_lines(traced.errors);
  const auto append = std::find(kinds.begin(), kinds.end(), "append");
  ASSERT_NE(append, kinds.end()) << "the run appends nothing";
  const auto append_number = static_cast<unsigned long>(append - kinds.begin()) + 1;
  // Right before the append, and before each of the two looks after it.
  for (unsigned long k = append_number; k <= append_number + 2; ++k) {
    SCOPED_TRACE("held before operation " + std::to_string(k));
    fs::remove("KALMUR.CTL");
    fs::remove("IN.SRT");
    write_file("in.txt", "b\na\nc");
    Child run(KALMUR_FAULT_BINARY, {pause_at(k), "in.txt", "\\n"});
    ASSERT_TRUE(run.wait_stopped());
    const int fd = open("in.txt", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "z\ny\nx", 5, 0), 5);
    close(fd);
    run.resume();
    const ChildRun end = run.finish();
    ASSERT_TRUE(end.end.exited) << end.describe();
    if (end.end.exit_status == 2) {
      // Seen as a change: refused, nothing of the run in place.
      EXPECT_FALSE(fs::exists("IN.SRT"));
      continue;
    }
    EXPECT_EQ(end.end.exit_status, 0);
    EXPECT_EQ(read_file("in.txt"), "z\ny\nx\n");
    EXPECT_EQ(read_file("IN.SRT"), "x\ny\nz\n");
  }
}

// The input is cut, or extended, while a run is held before each of its operations in turn.
TEST_F(SharedRunTest, InputCutOrExtendedWhileARunIsHeld) {
  enum class Change { CUT, EXTEND };
  struct Case {
    const char* name;
    Change change;
    bool ends_with_marker;
  };
  const Case cases[] = {
      {"cut, input ends with its marker", Change::CUT, true},
      {"cut, marker appended by the run", Change::CUT, false},
      {"extended, input ends with its marker", Change::EXTEND, true},
      {"extended, marker appended by the run", Change::EXTEND, false},
  };
  const std::string extra = "Zusatz 1\nzusatz 0\n";
  enum class Outcome { NEW, STOPPED, OLD };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::mt19937 rng(row.ends_with_marker ? 31 : 32);
    std::string input = random_lines(rng, 24);
    if (!row.ends_with_marker) input = without_final_lf(input);
    const std::string old_file = with_marker(input, LF);
    const std::size_t cut_length = input.size() / 2;
    // What the input may be after a run that stopped: changed, with or without the run's marker.
    const std::vector<std::string> changed =
        row.change == Change::CUT
            ? std::vector<std::string>{input.substr(0, cut_length),
                                       input.substr(0, cut_length) + "\n"}
            : std::vector<std::string>{input + extra, old_file + extra, input + extra + "\n"};
    std::vector<Outcome> outcomes;
    std::vector<bool> output_complete;  // for each operation: the whole output written before it
    for (unsigned long k = 1;; ++k) {
      SCOPED_TRACE("held before operation " + std::to_string(k));
      ASSERT_LT(k, 1000u);
      write_file("in.txt", input);
      write_file("IN.SRT", EARLIER_OUTPUT);
      Child run(KALMUR_FAULT_BINARY, {pause_at(k), "in.txt", "\\n"});
      if (!run.wait_stopped()) {
        // Past the last operation: the run went through without a stop.
        ASSERT_TRUE(run.end().has_value()) << "the run neither stopped nor ended";
        ASSERT_GT(k, 20u);
        break;
      }
      // Whether the run has written its whole output (of the input as it was) by now.
      // Held open (and perhaps without a name yet), or closed and named for its rename.
      std::string unfinished = unfinished_output_of(run.pid(), dir_);
      const std::vector<fs::path> named = unfinished_outputs(dir_);
      if (unfinished == "<none>" && named.size() == 1) unfinished = read_file(named[0]);
      // Or already in place, before the last step that writes its directory to the disk.
      if (unfinished == "<none>") unfinished = read_file("IN.SRT");
      output_complete.push_back(unfinished == model_output(old_file, LF));
      if (row.change == Change::CUT) {
        ASSERT_EQ(truncate("in.txt", static_cast<off_t>(cut_length)), 0);
      } else {
        const int fd = open("in.txt", O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, extra.data(), extra.size()), static_cast<ssize_t>(extra.size()));
        close(fd);
      }
      run.resume();
      const std::optional<ChildEnd> end = run.wait();
      ASSERT_TRUE(end.has_value()) << "the run did not end";
      const std::string output = run.output();
      const std::string final_file = read_file("in.txt");
      const std::string sorted_output = read_file("IN.SRT");
      expect_no_unfinished_outputs(dir_);
      ASSERT_TRUE(end->exited && (end->exit_status == 0 || end->exit_status == 2))
          << end->describe() << ", last line: " << last_line(output);
      if (end->exit_status == 2) {
        EXPECT_EQ(last_line(output), INPUT_CHANGED + "in.txt");
        EXPECT_TRUE(sorted_output == EARLIER_OUTPUT) << "the earlier output changed";
        EXPECT_NE(std::find(changed.begin(), changed.end(), final_file), changed.end())
            << "the input is not as the change left it";
        outcomes.push_back(Outcome::STOPPED);
        continue;
      }
      // A complete run sorted either the input as changed (the change came before the run looked)
      // or as it was (the change came after the last look), never a mix.
      const std::vector<CtlRecord> records = control_records();
      EXPECT_EQ(output, complete_run_output(static_cast<std::uint32_t>(records.size()), "IN.SRT"));
      const std::string as_changed =
          index_mismatch(data_of(final_file), LF, records, sorted_output);
      const std::string as_was = index_mismatch(old_file, LF, records, sorted_output);
      if (as_changed.empty()) {
        outcomes.push_back(Outcome::NEW);
      } else if (as_was.empty()) {
        outcomes.push_back(Outcome::OLD);
        EXPECT_NE(std::find(changed.begin(), changed.end(), final_file), changed.end())
            << "the input is not as the change left it";
      } else {
        ADD_FAILURE() << "exit 0 with an output of neither the input as it was (" << as_was
                      << ") nor as it is now (" << as_changed << ")";
        outcomes.push_back(Outcome::STOPPED);
      }
    }
    // Once a change comes too late to be seen, it stays too late; only a change after the whole
    // output is written may go unseen, and not even the first such change: the run looks at the
    // input once more after its last write.
    std::string sequence;
    for (const Outcome outcome : outcomes) {
      sequence += outcome == Outcome::NEW ? 'N' : outcome == Outcome::STOPPED ? 'S' : 'O';
    }
    std::string written;
    for (const bool complete : output_complete) written += complete ? 'W' : '.';
    SCOPED_TRACE("outcome for each operation (N as changed, S stopped, O as it was): " + sequence);
    SCOPED_TRACE("whole output written before the operation (W):                    " + written);
    ASSERT_EQ(sequence.size(), written.size());
    EXPECT_NE(sequence.find('S'), std::string::npos);
    const std::size_t first_old = sequence.find('O');
    if (first_old != std::string::npos) {
      EXPECT_EQ(sequence.find_first_not_of('O', first_old), std::string::npos)
          << "a change before operation " << first_old + 1
          << " went unseen although a later one was seen: exit 0, and the output lacks the change";
    }
    std::string unseen_early;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      if (sequence[i] == 'O' && written[i] != 'W') unseen_early += " " + std::to_string(i + 1);
    }
    EXPECT_EQ(unseen_early, "") << "changes before these operations went unseen although the "
                                   "output was not yet written: exit 0, the output lacks them";
    const std::size_t first_written = written.find('W');
    ASSERT_NE(first_written, std::string::npos) << "no pause after the output was written";
    EXPECT_EQ(sequence[first_written], 'S')
        << "a change right after the last write of the output went unseen (operation "
        << first_written + 1 << ")";
  }
}

// ---------------------------------------------------------------------------------------------
// Signals.

// 960 units of about 3.7 KB ending with CR LF CR LF; the last one without its marker, and with
// padded, Ctrl-Z padding, so that the marker is written in two parts.
struct SignalInput {
  std::string file;
  std::string appended;  // the file with its marker
  std::string sorted;    // the output of a complete run
};

SignalInput make_signal_input(bool padded) {
  std::mt19937 rng(padded ? 9 : 8);
  std::string data;
  for (unsigned unit = 0; unit < 960; ++unit) {
    char head[32];
    std::snprintf(head, sizeof head, "K%05u unit %03u\r\n", static_cast<unsigned>(rng() % 700),
                  unit);
    data += head;
    const std::string line = std::string(60, static_cast<char>('a' + unit % 26)) + "\r\n";
    for (int i = 0; i < 60; ++i) data += line;
    data += "\r\n";
  }
  data.resize(data.size() - 4);
  SignalInput input;
  input.file = padded ? data + "\x1A\x1A" : data;
  input.appended = data + CRLF2;
  input.sorted = model_output(input.appended, CRLF2);
  return input;
}

struct NamedSignal {
  int number;
  const char* name;
};
const NamedSignal STOP_SIGNALS[] = {
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
    {SIGQUIT, "SIGQUIT"},
    {SIGPIPE, "SIGPIPE"},
    {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"},
    {SIGALRM, "SIGALRM"},
    {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},
    {SIGXCPU, "SIGXCPU"},
    {SIGRTMIN, "SIGRTMIN"},
    {SIGRTMAX, "SIGRTMAX"},
    // The crash signals, as a crash of the run's own would raise them.
    {SIGSEGV, "SIGSEGV"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
    {SIGABRT, "SIGABRT"},
};

// Puts the input and the earlier output in place and starts the fault binary in mode on args.
Child start_signal_run(const SignalInput& input, const std::string& mode,
                       const std::vector<std::string>& args, const ChildOptions& options = {}) {
  write_file("sig.txt", input.file);
  write_file("SIG.SRT", EARLIER_OUTPUT);
  std::vector<std::string> full{mode};
  full.insert(full.end(), args.begin(), args.end());
  return Child(KALMUR_FAULT_BINARY, full, options);
}

// After a run that a signal ended: nothing of the run's own is left, the input is whole, and the
// earlier output is either untouched or the complete new one.
void expect_clean_signal_end(const fs::path& dir, const SignalInput& input) {
  EXPECT_TRUE(unfinished_outputs(dir).empty()) << "an unfinished output was left behind";
  const std::string input_after = read_file("sig.txt");
  EXPECT_TRUE(input_after == input.file || input_after == input.appended)
      << "the input is neither original nor completely appended (" << input_after.size()
      << " bytes, originally " << input.file.size() << ")";
  const std::string output = read_file("SIG.SRT");
  EXPECT_TRUE(output == EARLIER_OUTPUT || output == input.sorted)
      << "the output is neither the earlier one nor the complete new one (" << output.size()
      << " bytes)";
}

TEST_F(SharedRunTest, StopSignalsWhileARunIsHeldAtSpreadOutPoints) {
  const std::vector<std::string> args{"sig.txt", "\\r\\n\\r\\n"};
  for (const bool padded : {false, true}) {
    SCOPED_TRACE(padded ? "Ctrl-Z padding" : "no padding");
    const SignalInput input = make_signal_input(padded);
    write_file("sig.txt", input.file);
    const unsigned long operations = count_operations(args);
    ASSERT_GT(operations, 500u);
    ASSERT_TRUE(read_file("SIG.SRT") == input.sorted) << "a complete run sorts wrongly";
    for (std::size_t s = 0; s < std::size(STOP_SIGNALS); ++s) {
      const NamedSignal& sig = STOP_SIGNALS[s];
      SCOPED_TRACE(sig.name);
      // Every signal at its share of the first operations (the append lies there); with the
      // padding, which makes the longer run, also at four points through the scan, sort and
      // copy, and at the last three operations (the close, the rename, the flush of the output's
      // directory).
      std::vector<unsigned long> points;
      for (unsigned long k = 1 + s; k <= 24; k += std::size(STOP_SIGNALS)) points.push_back(k);
      if (padded) {
        for (unsigned long i = 0; i < 4; ++i) {
          points.push_back(25 + (operations - 30) * (6 * i + s % 6 + 1) / 24);
        }
        for (unsigned long k = operations - 2; k <= operations; ++k) points.push_back(k);
      }
      for (const unsigned long k : points) {
        SCOPED_TRACE("held before operation " + std::to_string(k) + " of " +
                     std::to_string(operations));
        Child run = start_signal_run(input, pause_at(k), args);
        ASSERT_TRUE(run.wait_stopped()) << "the run did not stop";
        ASSERT_TRUE(run.send(sig.number));
        ASSERT_TRUE(run.resume());
        const std::optional<ChildEnd> end = run.wait();
        ASSERT_TRUE(end.has_value()) << "the run did not end";
        EXPECT_TRUE(end->signaled && end->signal_number == sig.number)
            << "ended by " << end->describe() << ", last line: " << last_line(run.output());
        expect_clean_signal_end(dir_, input);
        // The last two operations are the rename and the flush of the output's directory.
        if (k < operations - 1) {
          EXPECT_TRUE(read_file("SIG.SRT") == EARLIER_OUTPUT)
              << "a run stopped before its rename replaced the earlier output";
        }
      }
    }
  }
}

// A stop signal that comes while a stopping run removes its files waits until the run has ended
// as its stop says: the handler would otherwise remove the files a second time, under names that
// may be another run's by then. The flush of the output to the disk fails, outside every step
// that holds the stop signals back, so the run stops with a named unfinished output to remove.
TEST_F(SharedRunTest, AStopSignalDuringTheStopPathWaitsForTheStopsEnd) {
  const std::vector<std::string> args{"sig.txt", "\\r\\n\\r\\n"};
  const SignalInput input = make_signal_input(false);
  write_file("sig.txt", input.file);
  std::vector<std::string> traced{"named,trace"};
  traced.insert(traced.end(), args.begin(), args.end());
  const RunResult trace = run_program(KALMUR_FAULT_BINARY, traced);
  ASSERT_EQ(trace.status, 0);
  // The trace's lines are the operations' names, which have no space; the run's own lines have.
  unsigned long flush_number = 0;
  unsigned long operation = 0;
  std::istringstream lines(trace.errors);
  for (std::string line; flush_number == 0 && std::getline(lines, line);) {
    if (line.find(' ') == std::string::npos) ++operation;
    if (line == "flush") flush_number = operation;
  }
  ASSERT_NE(flush_number, 0u) << trace.errors;
  const std::string flush_fails = "named,stop-pause," + std::to_string(flush_number);
  for (std::size_t s = 0; s < std::size(STOP_SIGNALS); ++s) {
    const NamedSignal& sig = STOP_SIGNALS[s];
    SCOPED_TRACE(sig.name);
    Child run = start_signal_run(input, flush_fails, args);
    ASSERT_TRUE(run.wait_stopped()) << "the stop path did not pause";
    EXPECT_FALSE(unfinished_outputs(dir_).empty()) << "no named unfinished output to remove";
    ASSERT_TRUE(run.send(sig.number));
    ASSERT_TRUE(run.resume());
    const std::optional<ChildEnd> end = run.wait();
    ASSERT_TRUE(end.has_value()) << "the run did not end";
    EXPECT_TRUE(end->exited && end->exit_status == 2) << "ended by " << end->describe();
    EXPECT_NE(run.errors().find("failed flush\n"), std::string::npos) << run.errors();
    expect_clean_signal_end(dir_, input);
    EXPECT_TRUE(read_file("SIG.SRT") == EARLIER_OUTPUT);
  }
}

// A crash of the run's own, a stack that overflows, at points spread over the run and inside the
// steps that hold the stop signals back (the append of the end marker, the rename): the handler,
// on a stack of its own, removes the unfinished output, named from the start or not, and the run
// ends by SIGSEGV.
TEST_F(SharedRunTest, ACrashLeavesNothingBehind) {
  const std::vector<std::string> args{"sig.txt", "\\r\\n\\r\\n"};
  const SignalInput input = make_signal_input(true);
  for (const std::string mode : {"", "named,"}) {
    SCOPED_TRACE(mode.empty() ? "unnamed output" : "named output");
    write_file("sig.txt", input.file);
    std::vector<std::string> tracing{mode + "trace"};
    tracing.insert(tracing.end(), args.begin(), args.end());
    // The trace's lines, without the hint that the unit limit puts between them.
    std::vector<std::string> kinds;
    for (const std::string& line : split_lines(run_child(KALMUR_FAULT_BINARY, tracing).errors)) {
      if (!line.empty() && std::all_of(line.begin(), line.end(),
                                       [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; })) {
        kinds.push_back(line);
      }
    }
    const auto number_of = [&](const std::string& kind) {
      return static_cast<unsigned long>(std::find(kinds.begin(), kinds.end(), kind) -
                                        kinds.begin()) +
             1;
    };
    const unsigned long operations = count_operations(args);
    ASSERT_GT(operations, 500u);
    ASSERT_LT(number_of("write"), operations) << "the end marker is not written over the padding";
    for (const unsigned long k : {1ul, 10ul, number_of("write"), operations / 3, operations / 2,
                                  operations - 4, number_of("rename")}) {
      SCOPED_TRACE("stack overflow before operation " + std::to_string(k));
      write_file("sig.txt", input.file);
      write_file("SIG.SRT", EARLIER_OUTPUT);
      std::vector<std::string> crashing{mode + "overflow:" + std::to_string(k)};
      crashing.insert(crashing.end(), args.begin(), args.end());
      const ChildRun run = run_child(KALMUR_FAULT_BINARY, crashing);
      EXPECT_TRUE(run.end.signaled && run.end.signal_number == SIGSEGV) << run.describe();
      EXPECT_TRUE(unfinished_outputs(dir_).empty()) << "an unfinished output was left behind";
      EXPECT_TRUE(read_file("SIG.SRT") == EARLIER_OUTPUT) << "the earlier output changed";
      for (const fs::path& left : unfinished_outputs(dir_)) fs::remove(left);
    }
  }
}

// SIGKILL, which nothing can catch, at points spread over the run: where the system has files
// without a name, the unfinished output has none until its rename, so nothing of it is left;
// only a kill between the naming and the rename leaves it under its name.
TEST_F(SharedRunTest, SigkillLeavesNoUnfinishedOutputWhereItHasNoName) {
  const std::vector<std::string> args{"sig.txt", "\\r\\n\\r\\n"};
  const SignalInput input = make_signal_input(true);
  write_file("sig.txt", input.file);
  const unsigned long operations = count_operations(args);
  ASSERT_GT(operations, 500u);
  // The last three operations come after the naming: the close, the rename, the directory's flush.
  for (unsigned long k = 1; k + 3 <= operations; k += operations / 40 + 1) {
    SCOPED_TRACE("killed before operation " + std::to_string(k) + " of " +
                 std::to_string(operations));
    Child run = start_signal_run(input, pause_at(k), args);
    ASSERT_TRUE(run.wait_stopped()) << "the run did not stop";
    ASSERT_TRUE(run.send(SIGKILL));
    const std::optional<ChildEnd> end = run.wait();
    ASSERT_TRUE(end.has_value() && end->signaled && end->signal_number == SIGKILL);
    expect_clean_signal_end(dir_, input);
    EXPECT_TRUE(read_file("SIG.SRT") == EARLIER_OUTPUT) << "the earlier output changed";
  }
}

// A crash right after a run that replaced an earlier output: on an XFS file system (whose delayed
// allocation loses data that nobody flushed) in a loop-mounted image, shut down at once after the
// run as by a power cut, then mounted again. The output name holds the complete new output, after
// a small run with the log flushed at the shutdown and after a run of tens of MB beyond the limits
// without that flush, two rounds each. Runs in a private mount namespace; skipped where loop
// devices or XFS are not.
TEST_F(SharedRunTest, AnOutputSurvivesACrashRightAfterTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  for (const char* tool : {"/usr/sbin/mkfs.xfs", "/usr/sbin/xfs_io", "/usr/sbin/losetup"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << "no " << tool << " here (xfsprogs, mount)";
  }
  const fs::path image = dir_ / "xfs.img";
  const fs::path mounted = dir_ / "mnt";
  fs::create_directory(mounted);
  {
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 320 << 20), 0);
    close(fd);
  }
  const ChildRun made = run_child("/usr/sbin/mkfs.xfs", {"-q", image.string()});
  ASSERT_TRUE(made.end.exited && made.end.exit_status == 0) << made.describe();
  const fs::path result_path = dir_ / "result";
  std::mt19937 rng(31);
  // Shut down with a flush of the log and a small output, and as by a power cut, without one,
  // after a replacing run of tens of MB, whose output an unflushed write-back would leave short.
  struct Round {
    std::string shutdown;
    std::vector<std::string> args;
    std::string input;
    std::string expected;
  };
  std::vector<Round> rounds;
  const std::string small = random_lines(rng, 900);
  const std::string large = random_lines(rng, 300000);
  for (const std::string* input : {&small, &large}) {
    for (int again = 0; again < 2; ++again) {
      const bool large_run = input == &large;
      std::vector<std::string> args{"in.txt", "\\n"};
      if (large_run) args.insert(args.begin(), "--no-limits");
      rounds.push_back({large_run ? "shutdown" : "shutdown -f", args, *input,
                        again == 0 ? model_output(*input, LF) : std::string()});
      if (again == 1) rounds.back().expected = rounds[rounds.size() - 2].expected;
    }
  }
  Child copy = Child::fork_copy([&]() -> int {
    std::string result;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      write_file(result_path, "no private mount namespace");
      return 77;
    }
    const ChildRun attached = run_child("/usr/sbin/losetup", {"-f", "--show", image.string()});
    if (!attached.end.exited || attached.end.exit_status != 0) {
      write_file(result_path, "no loop device: " + attached.errors);
      return 77;
    }
    const std::string device = attached.output.substr(0, attached.output.find('\n'));
    for (const Round& round : rounds) {
      if (mount(device.c_str(), mounted.c_str(), "xfs", 0, nullptr) != 0) {
        result += "mount failed;";
        break;
      }
      write_file(mounted / "in.txt", round.input);
      write_file(mounted / "IN.SRT", EARLIER_OUTPUT);
      sync();
      const ChildRun run = run_child(KALMUR_BINARY, round.args, {.cwd = mounted});
      const ChildRun shutdown =
          run_child("/usr/sbin/xfs_io", {"-x", "-c", round.shutdown, mounted.string()});
      umount2(mounted.c_str(), MNT_DETACH);
      if (mount(device.c_str(), mounted.c_str(), "xfs", 0, nullptr) != 0) {
        result += "mount after the crash failed;";
        break;
      }
      const std::string output = read_file(mounted / "IN.SRT");
      result += run.end.describe() + (shutdown.end.exit_status == 0 ? "" : " (no shutdown)") +
                (output == round.expected ? " complete;"
                                          : " " + std::to_string(output.size()) + " bytes;");
      umount2(mounted.c_str(), 0);
    }
    run_child("/usr/sbin/losetup", {"-d", device});
    write_file(result_path, result);
    return 0;
  });
  const std::optional<ChildEnd> end = copy.wait(std::chrono::seconds(120));
  ASSERT_TRUE(end && end->exited) << "the crash rounds did not end";
  if (end->exit_status == 77) GTEST_SKIP() << read_file(result_path);
  EXPECT_EQ(read_file(result_path),
            "exit 0 complete;exit 0 complete;exit 0 complete;exit 0 complete;");
}

TEST_F(SharedRunTest, StopSignalsAfterSpreadOutDelays) {
  const std::vector<std::string> args{"sig.txt", "\\r\\n\\r\\n"};
  const SignalInput input = make_signal_input(true);
  // How long a complete run takes here.
  std::vector<std::chrono::microseconds> times;
  for (int i = 0; i < 3; ++i) {
    write_file("sig.txt", input.file);
    const auto start = std::chrono::steady_clock::now();
    const ChildEnd end = run_child(KALMUR_BINARY, args).end;
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start));
    ASSERT_TRUE(end.exited && end.exit_status == 0) << end.describe();
  }
  std::sort(times.begin(), times.end());
  const auto run_time = times[1];
  constexpr int TRIALS = 6;
  int signaled = 0;
  for (const NamedSignal& sig : STOP_SIGNALS) {
    SCOPED_TRACE(sig.name);
    for (int trial = 0; trial < TRIALS; ++trial) {
      const auto delay = run_time * (2 * trial + 1) / (2 * TRIALS);
      SCOPED_TRACE("after " + std::to_string(delay.count()) + " us of " +
                   std::to_string(run_time.count()));
      write_file("sig.txt", input.file);
      write_file("SIG.SRT", EARLIER_OUTPUT);
      Child run(KALMUR_BINARY, args);
      ASSERT_TRUE(run.started());
      std::this_thread::sleep_for(delay);
      run.send(sig.number);
      const std::optional<ChildEnd> end = run.wait();
      ASSERT_TRUE(end.has_value()) << "the run did not end";
      if (end->exited) {
        // The run was through before the signal came.
        EXPECT_EQ(end->exit_status, 0) << "last line: " << last_line(run.output());
        EXPECT_TRUE(read_file("sig.txt") == input.appended);
        EXPECT_TRUE(read_file("SIG.SRT") == input.sorted);
      } else {
        ++signaled;
        EXPECT_TRUE(end->signaled && end->signal_number == sig.number) << end->describe();
      }
      expect_clean_signal_end(dir_, input);
    }
  }
  std::cout << signaled << " of " << TRIALS * std::size(STOP_SIGNALS)
            << " runs ended by the signal\n";
}

TEST_F(SharedRunTest, SignalsThatTheCallerIgnoresStayIgnored) {
  const std::vector<std::string> args{"sig.txt", "\\r\\n\\r\\n"};
  const SignalInput input = make_signal_input(true);
  write_file("sig.txt", input.file);
  const unsigned long operations = count_operations(args);
  ASSERT_GT(operations, 500u);
  for (const NamedSignal& sig : STOP_SIGNALS) {
    // A crash cannot be ignored (the sanitizer build's runtime takes its signals over anyway).
    if (sig.number == SIGSEGV || sig.number == SIGBUS || sig.number == SIGFPE ||
        sig.number == SIGILL || sig.number == SIGABRT) {
      continue;
    }
    SCOPED_TRACE(sig.name);
    for (const unsigned long k : {3ul, 17ul, operations / 2, operations}) {
      SCOPED_TRACE("held before operation " + std::to_string(k));
      Child run = start_signal_run(input, pause_at(k), args, {.ignored_signals = {sig.number}});
      ASSERT_TRUE(run.wait_stopped()) << "the run did not stop";
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.send(sig.number));
      ASSERT_TRUE(run.resume());
      const std::optional<ChildEnd> end = run.wait();
      ASSERT_TRUE(end.has_value()) << "the run did not end";
      EXPECT_TRUE(end->exited && end->exit_status == 0) << end->describe();
      EXPECT_EQ(run.output(), complete_run_output(960, "SIG.SRT", ScanLine::UNIT_LIMIT));
      EXPECT_TRUE(read_file("sig.txt") == input.appended);
      EXPECT_TRUE(read_file("SIG.SRT") == input.sorted);
      expect_no_unfinished_outputs(dir_);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// File size limit.

// A signal that the caller blocked stays blocked for the whole run: sent while the run is held, it
// stays pending, and the run completes.
TEST_F(SharedRunTest, SignalsThatTheCallerBlocksStayBlocked) {
  const std::vector<std::string> args{"sig.txt", "\\r\\n\\r\\n"};
  const SignalInput input = make_signal_input(false);
  write_file("sig.txt", input.file);
  const unsigned long operations = count_operations(args);
  ASSERT_GT(operations, 20u);
  for (const int number : {SIGTERM, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE("signal " + std::to_string(number));
    for (const unsigned long k : {3ul, operations / 2, operations}) {
      SCOPED_TRACE("held before operation " + std::to_string(k));
      Child run = start_signal_run(input, pause_at(k), args, {.blocked_signals = {number}});
      ASSERT_TRUE(run.wait_stopped()) << "the run did not stop";
      ASSERT_TRUE(run.send(number));
      ASSERT_TRUE(run.resume());
      const std::optional<ChildEnd> end = run.wait();
      ASSERT_TRUE(end.has_value()) << "the run did not end";
      EXPECT_TRUE(end->exited && end->exit_status == 0) << end->describe();
      EXPECT_TRUE(read_file("SIG.SRT") == input.sorted);
      expect_no_unfinished_outputs(dir_);
    }
  }
}

TEST_F(SharedRunTest, FileSizeLimitBelowWhatTheRunWrites) {
  enum class Limit { INPUT_SIZE, OUTPUT_LESS_ONE, OUTPUT_HALF };
  struct Case {
    const char* name;
    std::string input;
    std::string marker_arg;
    Limit limit;
    std::string failing_file;
  };
  std::mt19937 rng(66);
  std::string lines = random_lines(rng, 300);
  std::string long_units;
  for (int i = 0; i < 30; ++i) {
    long_units += "Zeile " + std::to_string(rng() % 50) + " " + std::string(1000, 'x') + "\n";
  }
  const Case cases[] = {
      {"append of the marker", without_final_lf(lines), "\\n", Limit::INPUT_SIZE, "lim.txt"},
      {"marker of two bytes, one over Ctrl-Z padding", "b##a##c\x1A", "##", Limit::INPUT_SIZE,
       "lim.txt"},
      {"marker of four bytes, two over Ctrl-Z padding", "b\r\n\r\na\r\n\r\nc\x1A\x1A",
       "\\r\\n\\r\\n", Limit::INPUT_SIZE, "lim.txt"},
      {"output one byte short", long_units, "\\n", Limit::OUTPUT_LESS_ONE, "LIM.SRT"},
      {"output half", long_units, "\\n", Limit::OUTPUT_HALF, "LIM.SRT"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file("lim.txt", row.input);
    write_file("LIM.SRT", EARLIER_OUTPUT);
    const std::size_t data_size = data_of(row.input).size();
    const rlim_t limit = static_cast<rlim_t>(row.limit == Limit::INPUT_SIZE ? row.input.size()
                                             : row.limit == Limit::OUTPUT_LESS_ONE ? data_size - 1
                                                                                   : data_size / 2);
    const ChildRun run =
        run_child(KALMUR_BINARY, {"lim.txt", row.marker_arg}, {.file_size_limit = limit});
    EXPECT_TRUE(run.end.exited && run.end.exit_status == 2) << run.end.describe();
    EXPECT_FALSE(run.end.signaled && run.end.signal_number == SIGXFSZ) << "killed by SIGXFSZ";
    EXPECT_EQ(last_line(run.output), WRITE_FAILED + row.failing_file);
    EXPECT_EQ(run.output.find("Anzahl sortierter"), std::string::npos);
    EXPECT_TRUE(read_file("lim.txt") == row.input) << "the input changed";
    EXPECT_TRUE(read_file("LIM.SRT") == EARLIER_OUTPUT) << "the earlier output changed";
    expect_no_unfinished_outputs(dir_);
  }
}

// A file system that reports a failed write only at the real close (NFS, some FUSE file systems):
// a preloaded library makes that close fail. The run stops with the write failure of that file
// before its output is put in place; the earlier output stays, nothing of the run is left.
TEST_F(SharedRunTest, AWriteFailureThatOnlyTheRealCloseReportsStopsTheRun) {
  struct Case {
    const char* name;
    const char* binary;
    std::string mode;        // of the fault binary; empty: the program itself
    std::string suffix;      // of the file whose close fails
    std::string named_file;  // as the message names it
  };
  const Case cases[] = {
      {"the control file", KALMUR_BINARY, "", "/KALMUR.CTL", "KALMUR.CTL"},
      {"the input", KALMUR_BINARY, "", "/spaet.txt", "spaet.txt"},
      {"the output under its temporary name", KALMUR_FAULT_BINARY, "named,", ".TMP", "SPAET.SRT"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(CTL);
    write_file("spaet.txt", "b\na");
    write_file("SPAET.SRT", EARLIER_OUTPUT);
    std::vector<std::string> args;
    if (!row.mode.empty()) args.push_back(row.mode);
    args.insert(args.end(), {"spaet.txt", "\\n"});
    const ChildRun run = run_child(row.binary, args,
                                   {.environment = {"LD_PRELOAD=" + std::string(KALMUR_CLOSE_SHIM),
                                                    "KALMUR_FAIL_CLOSE=" + row.suffix,
                                                    "ASAN_OPTIONS=verify_asan_link_order=0"}});
    EXPECT_TRUE(run.end.exited && run.end.exit_status == 2) << run.describe() << run.errors;
    EXPECT_EQ(last_line(run.output), WRITE_FAILED + row.named_file) << printable(run.output);
    EXPECT_NE(run.errors.find(reason_line(row.named_file, "Input/output error")), std::string::npos)
        << printable(run.errors);
    EXPECT_TRUE(read_file("SPAET.SRT") == EARLIER_OUTPUT) << "the earlier output changed";
    expect_no_unfinished_outputs(dir_);
  }
}

// ---------------------------------------------------------------------------------------------
// The output's owner, group and permission bits.

// A row of the output's owner and mode: what was there before, the run's umask and input.
struct OutputModeCase {
  const char* name;
  std::optional<mode_t> earlier_mode;  // none: no earlier output
  mode_t umask_value;
  mode_t input_mode;
  unsigned expected_mode;
};

// Runs kalmur twice over a fresh mode.txt for every row, with an earlier MODE.SRT of the given
// mode owned by 65534:65534 where earlier_owner_is_nobody (which only root can give away), and
// checks the output's mode, owner and group after each run.
void expect_output_modes(const std::vector<OutputModeCase>& cases, bool earlier_owner_is_nobody) {
  for (const OutputModeCase& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove("MODE.SRT");
    uid_t owner = geteuid();
    gid_t group = getegid();
    if (row.earlier_mode) {
      write_file("MODE.SRT", EARLIER_OUTPUT);
      if (earlier_owner_is_nobody) {
        ASSERT_EQ(chown("MODE.SRT", 65534, 65534), 0);
        owner = 65534;
        group = 65534;
      }
      ASSERT_EQ(chmod("MODE.SRT", *row.earlier_mode), 0);
      ASSERT_EQ(mode_of("MODE.SRT"), static_cast<unsigned>(*row.earlier_mode));
    }
    // The second round replaces the output of the first, which must keep what it got.
    for (unsigned round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::mt19937 round_rng(70 + round);
      const std::string input = random_lines(round_rng, 200);
      write_file("mode.txt", input);
      ASSERT_EQ(chmod("mode.txt", row.input_mode), 0);
      const ChildEnd end =
          run_child(KALMUR_BINARY, {"mode.txt", "\\n"}, {.umask_value = row.umask_value}).end;
      EXPECT_TRUE(end.exited && end.exit_status == 0) << end.describe();
      const std::string output = read_file("MODE.SRT");
      EXPECT_EQ(index_mismatch(input, LF, control_records(), output), "");
      const struct stat info = stat_of("MODE.SRT");
      EXPECT_EQ(static_cast<unsigned>(info.st_mode) & 07777u, row.expected_mode)
          << std::oct << "mode 0" << (static_cast<unsigned>(info.st_mode) & 07777u);
      const bool carried = !earlier_owner_is_nobody || (row.input_mode & 04) != 0;
      EXPECT_EQ(info.st_uid, carried ? owner : geteuid());
      EXPECT_EQ(info.st_gid, carried ? group : getegid());
    }
  }
}

// The output keeps the earlier output's mode, or gets a new file's mode, and never a permission
// bit that the input lacks: a private input gets no readable copy.
TEST_F(SharedRunTest, OutputKeepsTheEarlierOutputsPermissions) {
  expect_output_modes(
      {
          {"0640, own", 0640, 077, 0644, 0640},
          {"set-user-id 04755 is dropped", 04755, 022, 0755, 0755},
          {"set-group-id 02750 is dropped", 02750, 022, 0755, 0750},
          {"sticky 01644 is dropped", 01644, 022, 0644, 0644},
          {"0666 limited to a private input", 0666, 022, 0600, 0600},
          {"0755 limited to an input 0640", 0755, 022, 0640, 0640},
          {"no earlier output, umask 022", std::nullopt, 022, 0644, 0644},
          {"no earlier output, umask 077", std::nullopt, 077, 0644, 0600},
          {"no earlier output, umask 027", std::nullopt, 027, 0644, 0640},
          {"no earlier output, umask 000", std::nullopt, 0, 0666, 0666},
          {"no earlier output, private input", std::nullopt, 022, 0600, 0600},
          {"no earlier output, input 0640, umask 000", std::nullopt, 0, 0640, 0640},
      },
      false);
}

// An earlier output of another owner keeps its owner, group and mode where they may read the
// input; an owner and group that may not get no copy of it: the output stays the caller's, its
// group bits no more than everyone's.
TEST_F(SharedRunTest, OutputKeepsTheEarlierOutputsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give the earlier output to another owner";
  expect_output_modes(
      {
          {"0600, another owner", 0600, 022, 0644, 0600},
          {"0640, another owner", 0640, 022, 0644, 0640},
          {"0604, another owner", 0604, 022, 0644, 0604},
          {"set-user-id 04755 is dropped", 04755, 022, 0755, 0755},
          {"set-group-id 02750 is dropped", 02750, 022, 0755, 0750},
          {"0755 of another owner, input 0640", 0755, 022, 0640, 0600},
      },
      true);
}

// ---------------------------------------------------------------------------------------------
// Links under the output name.

// A directory outside the test's own, removed with everything in it when it goes.
class ScratchDir {
 public:
  explicit ScratchDir(const fs::path& parent) {
    std::string pattern = (parent / "kalmur-scratch-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST_F(SharedRunTest, OutputNameThatIsALinkWritesWhereTheLinkLeads) {
  struct Case {
    const char* name;
    std::string input;                                       // the input's name
    std::vector<std::pair<std::string, std::string>> links;  // name, link text
    std::string target;                                      // where the output lands
    bool earlier_target;                                     // the target exists before the run
  };
  fs::create_directories("other");
  fs::create_directories("sub");
  std::optional<ScratchDir> shm;
  std::vector<Case> cases = {
      {"relative link to a file in another directory",
       "out.txt",
       {{"OUT.SRT", "other/REAL.SRT"}},
       "other/REAL.SRT",
       true},
      {"absolute link",
       "out.txt",
       {{"OUT.SRT", (dir_ / "other/REAL.SRT").string()}},
       "other/REAL.SRT",
       true},
      {"chain of two links",
       "out.txt",
       {{"OUT.SRT", "l2"}, {"l2", "other/REAL.SRT"}},
       "other/REAL.SRT",
       true},
      {"link beside an input in a subdirectory, relative to it",
       "sub/out.txt",
       {{"sub/OUT.SRT", "../other/REAL.SRT"}},
       "other/REAL.SRT",
       true},
  };
  if (fs::is_directory("/dev/shm")) {
    shm.emplace("/dev/shm");
    if (!shm->path().empty()) {
      cases.push_back({"link into another file system",
                       "out.txt",
                       {{"OUT.SRT", (shm->path() / "REAL.SRT").string()}},
                       (shm->path() / "REAL.SRT").string(),
                       true});
    }
  }
  std::mt19937 rng(88);
  const std::string input = random_lines(rng, 250);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file(row.input, input);
    for (const auto& [name, text] : row.links) {
      fs::remove(name);
      fs::create_symlink(text, name);
    }
    fs::remove(row.target);
    if (row.earlier_target) {
      write_file(row.target, EARLIER_OUTPUT);
      chmod(row.target.c_str(), 0640);
    }
    const std::vector<std::string> args{row.input, "\\n"};
    const unsigned long operations = count_operations(args);
    ASSERT_GT(operations, 20u);
    if (row.earlier_target) {
      write_file(row.target, EARLIER_OUTPUT);
    } else {
      fs::remove(row.target);
    }
    // Held before its rename, the last operation but the flush of the directory, the run's
    // unfinished output lies in the target's directory and nowhere else.
    std::vector<std::string> held{pause_at(operations - 1)};
    held.insert(held.end(), args.begin(), args.end());
    Child run(KALMUR_FAULT_BINARY, held, {.umask_value = 022});
    ASSERT_TRUE(run.wait_stopped());
    std::vector<fs::path> unfinished = unfinished_outputs(dir_);
    if (shm && !shm->path().empty()) {
      const std::vector<fs::path> more = unfinished_outputs(shm->path());
      unfinished.insert(unfinished.end(), more.begin(), more.end());
    }
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_TRUE(fs::equivalent(unfinished[0].parent_path(), fs::path(row.target).parent_path()))
        << "the unfinished output is in " << unfinished[0].parent_path();
    run.resume();
    const std::optional<ChildEnd> end = run.wait();
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->exited && end->exit_status == 0) << end->describe();
    const std::string output_name = row.links.front().first;
    EXPECT_EQ(run.output(), complete_run_output(250, output_name));
    EXPECT_EQ(index_mismatch(input, LF, control_records(), read_file(row.target)), "")
        << "the link's target lacks the new output";
    EXPECT_EQ(mode_of(row.target), row.earlier_target ? 0640u : 0644u);
    // A second run, on other data, replaces the output that the first made through the links.
    std::mt19937 second_rng(89);
    const std::string second_input = random_lines(second_rng, 180);
    write_file(row.input, second_input);
    const ChildRun second = run_child(KALMUR_BINARY, args, {.umask_value = 022});
    EXPECT_TRUE(second.end.exited && second.end.exit_status == 0) << second.describe();
    EXPECT_EQ(second.output, complete_run_output(180, output_name));
    EXPECT_EQ(index_mismatch(second_input, LF, control_records(), read_file(row.target)), "")
        << "the link's target lacks the second output";
    EXPECT_EQ(mode_of(row.target), row.earlier_target ? 0640u : 0644u);
    for (const auto& [name, text] : row.links) {
      EXPECT_TRUE(fs::is_symlink(name)) << name << " is no longer a link";
      EXPECT_EQ(fs::read_symlink(name).string(), text);
    }
    expect_no_unfinished_outputs(dir_);
    if (shm && !shm->path().empty()) expect_no_unfinished_outputs(shm->path());
    for (const auto& [name, text] : row.links) fs::remove(name);
  }
}

TEST_F(SharedRunTest, OutputNameThatIsALinkToWhatCannotBeTheOutput) {
  struct Case {
    const char* name;
    std::string link_text;
    std::string message;
  };
  fs::create_directories("ordner");
  write_file("ordner/inside", "kept");
  const Case cases[] = {
      {"link to a directory", "ordner", CANNOT_CREATE_OUTPUT + "OUT.SRT"},
      // Whoever made the link would choose where the run creates a file.
      {"dangling link", "ordner/NEW.SRT", CANNOT_CREATE_OUTPUT + "OUT.SRT"},
      {"dangling link into a missing directory", "nirgends/NEW.SRT",
       CANNOT_CREATE_OUTPUT + "OUT.SRT"},
  };
  const std::string input = "b\na\nc";
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file("out.txt", input);
    fs::remove("OUT.SRT");
    fs::create_symlink(row.link_text, "OUT.SRT");
    const Tree before = tree_contents(dir_);
    const Tree modes_before = tree_modes(dir_);
    const ChildRun run = run_child(KALMUR_BINARY, {"out.txt", "\\n"});
    EXPECT_TRUE(run.end.exited && run.end.exit_status == 2) << run.end.describe();
    EXPECT_EQ(run.output, BANNER + row.message + "\n");
    EXPECT_TRUE(read_file("out.txt") == input) << "the input changed";
    EXPECT_EQ(tree_contents(dir_), before) << "the run changed something on disk";
    EXPECT_EQ(tree_modes(dir_), modes_before) << "the run changed a mode on disk";
  }
}

TEST_F(SharedRunTest, HardLinkToTheEarlierOutputKeepsTheOldContent) {
  std::mt19937 rng(99);
  const std::string input = random_lines(rng, 200);
  write_file("hart.txt", input);
  write_file("HART.SRT", EARLIER_OUTPUT);
  fs::create_hard_link("HART.SRT", "ALT.SRT");
  const ChildEnd end = run_child(KALMUR_BINARY, {"hart.txt", "\\n"}).end;
  EXPECT_TRUE(end.exited && end.exit_status == 0) << end.describe();
  EXPECT_TRUE(read_file("HART.SRT") == model_output(input, LF));
  EXPECT_EQ(read_file("ALT.SRT"), EARLIER_OUTPUT);
  EXPECT_EQ(stat_of("HART.SRT").st_nlink, 1u);
  EXPECT_EQ(stat_of("ALT.SRT").st_nlink, 1u);
  EXPECT_EQ(index_mismatch(input, LF, control_records(), read_file("HART.SRT")), "");
}

// The output's directory moved away while the run is held at each of its steps: the output is put
// in place in the directory where it now is, beside the input that moved with it, or the run
// stops; either way no unfinished output stays behind in it.
TEST_F(SharedRunTest, OutputDirectoryMovedDuringTheRun) {
  std::mt19937 rng(5);
  const std::string input = random_lines(rng, 50);
  fs::create_directories("d");
  write_file("d/brief.txt", input);
  const unsigned long operations = count_operations({"d/brief.txt", "\\n"});
  ASSERT_GT(operations, 10u);
  for (unsigned long k = 1; k <= operations; ++k) {
    SCOPED_TRACE("moved before operation " + std::to_string(k));
    fs::remove_all("d");
    fs::remove_all("moved");
    fs::create_directories("d");
    write_file("d/brief.txt", input);
    write_file("d/BRIEF.SRT", EARLIER_OUTPUT);
    Child run(KALMUR_FAULT_BINARY, {pause_at(k), "d/brief.txt", "\\n"});
    ASSERT_TRUE(run.wait_stopped());
    fs::rename("d", "moved");
    run.resume();
    const std::optional<ChildEnd> end = run.wait();
    ASSERT_TRUE(end.has_value() && end->exited) << "the run did not end";
    const std::string output = read_file("moved/BRIEF.SRT");
    if (end->exit_status == 0) {
      EXPECT_TRUE(output == model_output(input, LF)) << "a wrong output";
    } else {
      EXPECT_EQ(end->exit_status, 2);
      EXPECT_TRUE(output == EARLIER_OUTPUT) << "the earlier output changed";
    }
    EXPECT_FALSE(fs::exists("d"));
    expect_no_unfinished_outputs(dir_);
  }
}

}  // namespace
}  // namespace kalmur::testing
