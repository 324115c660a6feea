// gather_ranges as the program runs it: linked against the program's own core, where the ranges
// are read by worker threads at once (the tests' core reads them one after another, so that each
// seam operation keeps its place). On a machine with one processor the workers run one after
// another here too.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "output/gather_ranges.h"
#include "platform/copy.h"
#include "support/temp_dir.h"

namespace kalmur {
namespace {

using testing::read_file;
using testing::write_file;

class GatherRangesTest : public testing::TempDirTest {
 protected:
  // Writes size letters drawn by random as "input", and opens it for reading as in_.
  void make_input(std::size_t size, std::mt19937& random) {
    input_.assign(size, '\0');
    for (char& byte : input_) byte = static_cast<char>('a' + random() % 26);
    write_file("input", input_);
    in_ = ::open("input", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in_, 0);
  }

  void TearDown() override {
    if (in_ >= 0) ::close(in_);
    testing::TempDirTest::TearDown();
  }

  std::string input_;
  int in_ = -1;
};

// What becomes of one range in a row: it lies behind the input's end, or at an offset that the
// system refuses (a negative one, EINVAL).
enum class Fault { ENDED, REFUSED };

TEST_F(GatherRangesTest, ManyRangesAreReadAtOnceAndTheFirstFailingRangeDecides) {
  std::mt19937 random(5);
  ASSERT_NO_FATAL_FAILURE(make_input(1 << 20, random));
  const std::string& input = input_;
  const int in = in_;
  constexpr std::size_t COUNT = 4096;
  constexpr std::size_t LENGTH = 100;
  std::vector<GatherRange> planned(COUNT);
  for (GatherRange& range : planned) {
    range.offset = static_cast<std::int64_t>(random() % (input.size() - LENGTH));
    range.length = LENGTH;
  }
  struct Case {
    const char* name;
    std::map<std::size_t, Fault> faults;  // range -> what becomes of it
    CopyResult expected;
  };
  // 4096 ranges of equal length make stretches of 512 ranges with eight workers: range 511 is the
  // last of the first stretch, 3600 early in the last one, which fails first in time.
  const Case cases[] = {
      {"all ranges read", {}, CopyResult::DONE},
      {"the first range behind the end", {{0, Fault::ENDED}}, CopyResult::INPUT_ENDED},
      {"the last range refused", {{COUNT - 1, Fault::REFUSED}}, CopyResult::READ_FAILED},
      {"behind the end late in the first stretch, refused early in the last",
       {{511, Fault::ENDED}, {3600, Fault::REFUSED}},
       CopyResult::INPUT_ENDED},
      {"refused late in the first stretch, behind the end early in the last",
       {{511, Fault::REFUSED}, {3600, Fault::ENDED}},
       CopyResult::READ_FAILED},
  };
  std::vector<unsigned char> buffer(COUNT * LENGTH);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<GatherRange> ranges = planned;
    for (const auto& [range, fault] : row.faults) {
      ranges[range].offset = fault == Fault::ENDED ? static_cast<std::int64_t>(input.size()) : -1;
    }
    // Several rounds: with the workers' timing, a wrong choice of the failure shows in some.
    for (int round = 0; round < 20; ++round) {
      const int out = ::open("output", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(out, 0);
      platform::CopyChannel channel;
      platform::open_copy_channel(channel, buffer.data(), buffer.size());
      int error = 0;
      const CopyResult result =
          gather_ranges(channel, in, ranges.data(), ranges.size(), out, error);
      ASSERT_EQ(result, row.expected) << "round " << round;
      if (result == CopyResult::READ_FAILED) {
        EXPECT_EQ(error, EINVAL);
      }
      if (result == CopyResult::DONE) {
        ASSERT_EQ(platform::finish_copy(channel, out), CopyResult::DONE);
      } else {
        // A failed gather takes none of its bytes into the channel.
        EXPECT_EQ(channel.gathered, 0U);
      }
      platform::close_copy_channel(channel);
      ::close(out);
      if (result == CopyResult::DONE) {
        std::string expected;
        for (const GatherRange& range : ranges) {
          expected += input.substr(static_cast<std::size_t>(range.offset), range.length);
        }
        EXPECT_TRUE(read_file("output") == expected);
      }
    }
  }
}

// Task i reads through the descriptor that the readers hold for it, where they hold one, and the
// other tasks through the input's own. Here the readers are descriptors of a file that holds the
// input's bytes in capitals: a gather through them all gives capitals alone, one through the first
// task's alone gives the first stretch in capitals and the rest as the input has it.
TEST_F(GatherRangesTest, EachTaskReadsThroughTheDescriptorGivenForIt) {
  std::mt19937 random(17);
  ASSERT_NO_FATAL_FAILURE(make_input(1 << 20, random));
  std::string capitals = input_;
  for (char& byte : capitals) byte = static_cast<char>(byte - 'a' + 'A');
  write_file("capitals", capitals);
  std::vector<GatherRange> ranges(4096);
  std::string small;
  std::string large;
  for (GatherRange& range : ranges) {
    range.offset = static_cast<std::int64_t>(random() % (input_.size() - 100));
    range.length = 100;
    small += input_.substr(static_cast<std::size_t>(range.offset), range.length);
    large += capitals.substr(static_cast<std::size_t>(range.offset), range.length);
  }
  std::vector<unsigned char> buffer(ranges.size() * 100);
  for (const unsigned given : {0U, 1U, platform::MOST_TASKS}) {
    SCOPED_TRACE(std::to_string(given) + " descriptors given");
    InputReaders readers;
    for (; readers.count < given; ++readers.count) {
      readers.fd[readers.count] = ::open("capitals", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(readers.fd[readers.count], 0);
    }
    const int out = ::open("output", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    platform::CopyChannel channel;
    platform::open_copy_channel(channel, buffer.data(), buffer.size());
    int error = 0;
    ASSERT_EQ(gather_ranges(channel, in_, ranges.data(), ranges.size(), out, error, &readers),
              CopyResult::DONE);
    ASSERT_EQ(platform::finish_copy(channel, out), CopyResult::DONE);
    platform::close_copy_channel(channel);
    ::close(out);
    close_input_readers(readers);
    const std::string output = read_file("output");
    ASSERT_EQ(output.size(), small.size());
    if (given == 0) {
      EXPECT_TRUE(output == small);
    } else if (given == platform::MOST_TASKS) {
      EXPECT_TRUE(output == large);
    } else {
      // Capitals up to the end of a range, the input's own bytes from there on.
      std::size_t split = 0;
      while (split < output.size() && output[split] == large[split]) ++split;
      split -= split % 100;
      EXPECT_GT(split, 0U);
      if (platform::processor_count() > 1) {
        EXPECT_LT(split, output.size());
      }
      EXPECT_TRUE(output.compare(0, split, large, 0, split) == 0);
      EXPECT_TRUE(output.compare(split, std::string::npos, small, split) == 0);
    }
  }
}

// The readers are descriptors of the input's own file, not of its name: opened after the name is
// gone, each reads the input's bytes. Closed, they are gone.
TEST_F(GatherRangesTest, TheReadersAreDescriptorsOfTheInputsOwnFile) {
#ifndef __linux__
  GTEST_SKIP() << "descriptors of their own are opened on Linux only";
#endif
  std::mt19937 random(19);
  ASSERT_NO_FATAL_FAILURE(make_input(64 << 10, random));
  ASSERT_EQ(::unlink("input"), 0);
  write_file("input", std::string(input_.size(), 'z'));
  InputReaders readers;
  open_input_readers(readers, in_);
  EXPECT_EQ(readers.count, std::min(platform::MOST_TASKS, platform::processor_count()));
  for (unsigned i = 0; i < readers.count; ++i) {
    EXPECT_NE(readers.fd[i], in_);
    std::string bytes(input_.size(), '\0');
    ASSERT_EQ(::pread(readers.fd[i], bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(bytes == input_) << "reader " << i;
  }
  const std::vector<int> opened(readers.fd, readers.fd + readers.count);
  close_input_readers(readers);
  EXPECT_EQ(readers.count, 0U);
  for (const int fd : opened) EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "reader " << fd << " open";
}

// With a spare buffer, the bytes gathered before that leave no room are written by the calling
// thread while the workers read the next ranges into the spare: batch after batch, the output
// holds every range in order, whatever the batches' lengths and the pieces' boundaries. A write
// that fails there decides the result before any read, with the system's number.
TEST_F(GatherRangesTest, RangesAreReadIntoTheSpareWhileTheBytesBeforeThemAreWritten) {
  std::mt19937 random(9);
  ASSERT_NO_FATAL_FAILURE(make_input(4 << 20, random));
  const std::string& input = input_;
  const int in = in_;
  constexpr std::size_t HALF = 3 * platform::OUTPUT_PIECE + 1000;
  // Behind the two buffers, bytes that no gather may touch.
  constexpr std::size_t GUARD = 4096;
  std::vector<unsigned char> memory(2 * HALF + GUARD, 0xA5);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int out = ::open("output", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    platform::CopyChannel channel;
    platform::open_copy_channel(channel, memory.data(), HALF, memory.data() + HALF);
    std::string expected;
    int swaps = 0;
    for (int batch = 0; batch < 12; ++batch) {
      // Up to two pieces of ranges of 1 to 3000 bytes, many for the workers or few; every third
      // batch up to a whole buffer, which the bytes kept behind a piece boundary may leave no room
      // for in the spare.
      std::vector<GatherRange> ranges;
      const std::size_t budget =
          1 + random() % (batch % 3 == 2 ? HALF : 2 * platform::OUTPUT_PIECE);
      for (std::size_t total = 0;;) {
        const std::size_t length = 1 + random() % 3000;
        if (total + length > budget) break;
        const auto offset = static_cast<std::int64_t>(random() % (input.size() - length));
        ranges.push_back(GatherRange{offset, length});
        expected += input.substr(static_cast<std::size_t>(offset), length);
        total += length;
      }
      const unsigned char* before = channel.buffer;
      int error = 0;
      ASSERT_EQ(gather_ranges(channel, in, ranges.data(), ranges.size(), out, error),
                CopyResult::DONE);
      if (channel.buffer != before) ++swaps;
    }
    ASSERT_EQ(platform::finish_copy(channel, out), CopyResult::DONE);
    EXPECT_GT(swaps, 0) << "no batch was read beside a write";
    platform::close_copy_channel(channel);
    ::close(out);
    EXPECT_TRUE(read_file("output") == expected);
    EXPECT_EQ(std::count(memory.begin() + 2 * HALF, memory.end(), 0xA5), GUARD)
        << "a gather wrote behind the buffers";
  }

  // The output open for reading only: the first batch nearly fills the buffer, the second's write
  // fails.
  const int read_only = ::open("output", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  platform::CopyChannel channel;
  platform::open_copy_channel(channel, memory.data(), HALF, memory.data() + HALF);
  std::vector<GatherRange> ranges(1000, GatherRange{0, 1000});
  int error = 0;
  ASSERT_EQ(gather_ranges(channel, in, ranges.data(), ranges.size(), read_only, error),
            CopyResult::DONE);
  EXPECT_EQ(gather_ranges(channel, in, ranges.data(), ranges.size(), read_only, error),
            CopyResult::WRITE_FAILED);
  EXPECT_EQ(error, EBADF);
  platform::close_copy_channel(channel);
  ::close(read_only);
}

// With the spare buffer for writes behind the caller, every full buffer goes out on the background
// thread while the caller fills the other one: bytes put in, ranges gathered and long blocks
// copied, mixed, come out in order. A write that fails behind the caller makes the channel's next
// write fail, or its finish, with the system's number in errno.
TEST_F(GatherRangesTest, FullBuffersAreWrittenBehindTheCallerInOrder) {
  std::mt19937 random(13);
  ASSERT_NO_FATAL_FAILURE(make_input(2 << 20, random));
  const std::string& input = input_;
  const int in = in_;
  constexpr std::size_t HALF = platform::OUTPUT_PIECE + 5000;
  std::vector<unsigned char> memory(2 * HALF);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int out = ::open("output", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    platform::CopyChannel channel;
    platform::open_copy_channel(channel, memory.data(), HALF, memory.data() + HALF,
                                platform::SpareUse::WRITE_BEHIND);
    std::string expected;
    for (int step = 0; step < 400; ++step) {
      const std::size_t length = 1 + random() % (step % 50 == 49 ? HALF : 20000);
      const auto offset = static_cast<std::size_t>(random() % (input.size() - length));
      expected += input.substr(offset, length);
      const auto at = static_cast<std::int64_t>(offset);
      const auto* bytes = reinterpret_cast<const unsigned char*>(input.data()) + offset;
      switch (step % 3) {
        case 0:
          ASSERT_EQ(platform::gather_bytes(channel, bytes, length, out), CopyResult::DONE);
          break;
        case 1:
          ASSERT_EQ(platform::gather_range(channel, in, at, length, out), CopyResult::DONE);
          break;
        default: ASSERT_EQ(platform::copy_range(channel, in, at, length, out), CopyResult::DONE);
      }
    }
    // A full buffer last, then one byte: the finish comes right after the last full buffer's
    // write behind the caller has begun.
    const auto* start = reinterpret_cast<const unsigned char*>(input.data());
    ASSERT_EQ(platform::gather_bytes(channel, start, HALF, out), CopyResult::DONE);
    ASSERT_EQ(platform::gather_bytes(channel, start, 1, out), CopyResult::DONE);
    expected += input.substr(0, HALF) + input.substr(0, 1);
    ASSERT_EQ(platform::finish_copy(channel, out), CopyResult::DONE);
    // Every byte is in the output once the finish returns, those of the last write behind too.
    EXPECT_FALSE(channel.behind.pending) << "the finish did not wait for the write behind";
    EXPECT_TRUE(read_file("output") == expected);
    platform::close_copy_channel(channel);
    ::close(out);
  }

  // The output open for reading only: the write of the first full buffer fails behind the caller.
  const int read_only = ::open("output", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  platform::CopyChannel channel;
  platform::open_copy_channel(channel, memory.data(), HALF, memory.data() + HALF,
                              platform::SpareUse::WRITE_BEHIND);
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  CopyResult result = CopyResult::DONE;
  int puts = 0;
  while (result == CopyResult::DONE && puts < 100) {
    result = platform::gather_bytes(channel, bytes, 300000, read_only);
    ++puts;
  }
  if (result == CopyResult::DONE) result = platform::finish_copy(channel, read_only);
  EXPECT_EQ(result, CopyResult::WRITE_FAILED);
  EXPECT_EQ(errno, EBADF);
  platform::close_copy_channel(channel);
  ::close(read_only);
}

}  // namespace
}  // namespace kalmur
