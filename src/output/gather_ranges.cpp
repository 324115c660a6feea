#include "output/gather_ranges.h"

#include <algorithm>
#include <atomic>

#include "platform/workers.h"

namespace kalmur {
namespace {

// Ranges that each worker of gather_ranges takes at least: fewer are read by the calling thread
// alone, as a thread's start costs about as much as a few hundred short reads.
inline constexpr std::size_t GATHER_PART_MIN = 256;

// The ranges of one gather_ranges, split into stretches for the workers: stretch i reads ranges
// [first[i], first[i + 1]) into to + at[i] on. A failed stretch keeps its result and the
// system's number; the others stop at their next range.
struct GatherStretches {
  int input = platform::NO_FILE;
  const GatherRange* ranges = nullptr;
  unsigned char* to = nullptr;
  std::size_t first[platform::MOST_TASKS + 1] = {};
  std::size_t at[platform::MOST_TASKS] = {};
  platform::Transfer result[platform::MOST_TASKS] = {};
  int error[platform::MOST_TASKS] = {};
  // The first stretch that has failed so far (platform::MOST_TASKS while none has).
  std::atomic<unsigned> first_failed{platform::MOST_TASKS};
};

// Notes that stretch index failed, unless one before it failed already.
void note_failed_stretch(GatherStretches& stretches, unsigned index) {
  unsigned first = stretches.first_failed.load(std::memory_order_relaxed);
  while (index < first &&
         !stretches.first_failed.compare_exchange_weak(first, index, std::memory_order_relaxed)) {
  }
}

// Reads the ranges of stretch index. It gives up once a stretch before it has failed, never for a
// later one: so the first stretch that fails is the one that a reading of all the ranges, one
// after another, would have met first, and the failure reported does not depend on the threads'
// timing.
void gather_stretch(void* context, unsigned index) {
  auto& stretches = *static_cast<GatherStretches*>(context);
  unsigned char* to = stretches.to + stretches.at[index];
  for (std::size_t i = stretches.first[index]; i < stretches.first[index + 1]; ++i) {
    if (stretches.first_failed.load(std::memory_order_relaxed) < index) return;
    const GatherRange& range = stretches.ranges[i];
    const platform::Transfer result =
        platform::read_at(stretches.input, range.offset, to, range.length);
    if (result != platform::Transfer::DONE) {
      stretches.result[index] = result;
      stretches.error[index] = platform::last_system_error();
      note_failed_stretch(stretches, index);
      return;
    }
    to += range.length;
  }
}

// Splits ranges[0, count), of total bytes, into stretches of about equal bytes, one a worker.
void split_stretches(GatherStretches& stretches, std::size_t count, std::size_t total,
                     unsigned workers) {
  std::size_t range = 0;
  std::size_t at = 0;
  for (unsigned w = 0; w < workers; ++w) {
    stretches.first[w] = range;
    stretches.at[w] = at;
    const std::size_t until = total / workers * (w + 1);
    while (range < count && (w + 1 == workers || at < until)) {
      at += stretches.ranges[range].length;
      ++range;
    }
  }
  stretches.first[workers] = count;
}

}  // namespace

CopyResult gather_ranges(CopyChannel& channel, int input, const GatherRange* ranges,
                         std::size_t count, int output, int& error) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += ranges[i].length;
  if (total == 0) return CopyResult::DONE;
  CopyResult room = CopyResult::DONE;
  unsigned char* to = platform::room_to_gather(channel, total, output, room);
  if (to == nullptr) return room;
  GatherStretches stretches;
  stretches.input = input;
  stretches.ranges = ranges;
  stretches.to = to;
  const auto workers = static_cast<unsigned>(std::clamp<std::size_t>(
      count / GATHER_PART_MIN, 1, std::min(platform::MOST_TASKS, platform::processor_count())));
  split_stretches(stretches, count, total, workers);
  platform::run_tasks(gather_stretch, &stretches, workers);
  // The stretches follow one another in the ranges' order: the first one that failed names the
  // failure; every stretch before it read all its ranges.
  for (unsigned w = 0; w < workers; ++w) {
    if (stretches.result[w] == platform::Transfer::FAILED) {
      error = stretches.error[w];
      return CopyResult::READ_FAILED;
    }
    if (stretches.result[w] == platform::Transfer::ENDED) return CopyResult::INPUT_ENDED;
  }
  platform::add_gathered(channel, total);
  return CopyResult::DONE;
}

}  // namespace kalmur
