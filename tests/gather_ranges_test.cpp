// gather_ranges as the program runs it: linked against the program's own core, where the ranges
// are read by worker threads at once (the tests' core reads them one after another, so that each
// seam operation keeps its place). On a machine with one processor the workers run one after
// another here too.

#include <fcntl.h>
#include <unistd.h>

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

class GatherRangesTest : public testing::TempDirTest {};

// What becomes of one range in a row: it lies behind the input's end, or at an offset that the
// system refuses (a negative one, EINVAL).
enum class Fault { ENDED, REFUSED };

TEST_F(GatherRangesTest, ManyRangesAreReadAtOnceAndTheFirstFailingRangeDecides) {
  std::mt19937 random(5);
  std::string input(1 << 20, '\0');
  for (char& byte : input) byte = static_cast<char>('a' + random() % 26);
  write_file("input", input);
  const int in = ::open("input", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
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
  ::close(in);
}

}  // namespace
}  // namespace kalmur
