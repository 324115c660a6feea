#include "output/gather_ranges.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include "platform/file_io.h"
#include "platform/workers.h"

namespace kalmur {
namespace {

// Ranges that each worker of gather_ranges takes at least: fewer are read by one task alone (the
// calling thread, or one worker where the calling thread writes meanwhile), as a thread's start
// costs about as much as a few hundred short reads.
inline constexpr std::size_t GATHER_PART_MIN = 256;

// The ranges of one gather_ranges, split into stretches for the workers: stretch i reads ranges
// [first[i], first[i + 1]) into to + at[i] on. A failed stretch keeps its result and the
// system's number; the others stop at their next range. Where the bytes gathered before them are
// written meanwhile (write_length of them), task 0, the calling thread, writes them and the
// stretches begin at 1.
struct GatherStretches {
  int input = platform::NO_FILE;
  const InputReaders* readers = nullptr;
  const GatherRange* ranges = nullptr;
  unsigned char* to = nullptr;
  const CopyChannel* channel = nullptr;
  int output = platform::NO_FILE;
  std::size_t write_length = 0;
  bool write_failed = false;
  int write_error = 0;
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
  if (index == 0 && stretches.write_length > 0) {
    if (!platform::write_beside(*stretches.channel, stretches.write_length, stretches.output)) {
      stretches.write_failed = true;
      stretches.write_error = platform::last_system_error();
    }
    return;
  }
  const InputReaders* readers = stretches.readers;
  const int input =
      readers != nullptr && index < readers->count ? readers->fd[index] : stretches.input;
  unsigned char* to = stretches.to + stretches.at[index];
  for (std::size_t i = stretches.first[index]; i < stretches.first[index + 1]; ++i) {
    if (stretches.first_failed.load(std::memory_order_relaxed) < index) return;
    const GatherRange& range = stretches.ranges[i];
    const platform::Transfer result = platform::read_at(input, range.offset, to, range.length);
    if (result != platform::Transfer::DONE) {
      stretches.result[index] = result;
      stretches.error[index] = platform::last_system_error();
      note_failed_stretch(stretches, index);
      return;
    }
    to += range.length;
  }
}

// Splits ranges[0, count), of total bytes, into stretches of about equal bytes, one a worker,
// the stretches of tasks begin to end.
void split_stretches(GatherStretches& stretches, std::size_t count, std::size_t total,
                     unsigned begin, unsigned end) {
  const unsigned workers = end - begin;
  std::size_t range = 0;
  std::size_t at = 0;
  for (unsigned w = 0; w < workers; ++w) {
    stretches.first[begin + w] = range;
    stretches.at[begin + w] = at;
    const std::size_t until = total / workers * (w + 1);
    while (range < count && (w + 1 == workers || at < until)) {
      at += stretches.ranges[range].length;
      ++range;
    }
  }
  stretches.first[end] = count;
}

}  // namespace

InputReaders::InputReaders() { std::fill(std::begin(fd), std::end(fd), platform::NO_FILE); }

InputReaders::InputReaders(InputReaders&& other) noexcept : InputReaders() {
  *this = std::move(other);
}

InputReaders& InputReaders::operator=(InputReaders&& other) noexcept {
  if (this != &other) {
    close_input_readers(*this);
    std::copy(std::begin(other.fd), std::end(other.fd), std::begin(fd));
    count = std::exchange(other.count, 0U);
    std::fill(std::begin(other.fd), std::end(other.fd), platform::NO_FILE);
  }
  return *this;
}

InputReaders::~InputReaders() { close_input_readers(*this); }

void open_input_readers(InputReaders& readers, int input) {
  const unsigned most = std::min(platform::MOST_TASKS, platform::processor_count());
  while (readers.count < most) {
    const int fd = platform::open_again_for_reading(input);
    if (fd == platform::NO_FILE) break;
    readers.fd[readers.count++] = fd;
  }
}

void close_input_readers(InputReaders& readers) {
  for (unsigned i = 0; i < readers.count; ++i) {
    platform::release_file(readers.fd[i]);
    readers.fd[i] = platform::NO_FILE;
  }
  readers.count = 0;
}

CopyResult gather_ranges(CopyChannel& channel, int input, const GatherRange* ranges,
                         std::size_t count, int output, int& error, const InputReaders* readers) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += ranges[i].length;
  if (total == 0) return CopyResult::DONE;
  GatherStretches stretches;
  // Where the bytes gathered before leave no room, they are written while the ranges are read
  // into the spare buffer, where the channel has one.
  unsigned char* to = platform::room_beside_write(channel, total, stretches.write_length);
  if (to == nullptr) {
    CopyResult room = CopyResult::DONE;
    to = platform::room_to_gather(channel, total, output, room);
    if (to == nullptr) {
      error = platform::last_system_error();
      return room;
    }
  }
  stretches.input = input;
  stretches.readers = readers;
  stretches.ranges = ranges;
  stretches.to = to;
  stretches.channel = &channel;
  stretches.output = output;
  const unsigned writer = stretches.write_length > 0 ? 1 : 0;
  const unsigned most = std::min(platform::MOST_TASKS, platform::processor_count());
  const auto workers = static_cast<unsigned>(
      std::clamp<std::size_t>(count / GATHER_PART_MIN, 1, most > writer ? most - writer : 1));
  split_stretches(stretches, count, total, writer, writer + workers);
  platform::run_tasks(gather_stretch, &stretches, writer + workers);
  // The write comes before the reads in the output's order, and the stretches follow one another
  // in the ranges' order: the first one that failed names the failure; every stretch before it
  // read all its ranges.
  if (stretches.write_failed) {
    error = stretches.write_error;
    return CopyResult::WRITE_FAILED;
  }
  for (unsigned w = writer; w < writer + workers; ++w) {
    if (stretches.result[w] == platform::Transfer::FAILED) {
      error = stretches.error[w];
      return CopyResult::READ_FAILED;
    }
    if (stretches.result[w] == platform::Transfer::ENDED) return CopyResult::INPUT_ENDED;
  }
  if (writer == 0) {
    platform::add_gathered(channel, total);
    return CopyResult::DONE;
  }
  const CopyResult taken =
      platform::take_spare_buffer(channel, stretches.write_length, total, output);
  if (taken != CopyResult::DONE) error = platform::last_system_error();
  return taken;
}

}  // namespace kalmur
