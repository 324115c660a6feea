/*
 * Passes each step of a copy on to the platform's channel or to gather_ranges, and returns to the
 * caller only when the result is DONE. A gather call may leave its bytes in the channel's buffer,
 * so a failed write can surface in a later call, and finish_copy_or_stop has to come before
 * end_copy.
 */
#include "output/checked_copy.h"

namespace kalmur {
namespace {

// The cases after DONE have no break and rely on stop_run not returning; otherwise a read failure
// would run on into the messages below it.
void stop_on_copy_failure(platform::CopyResult result, const File& input, const File& output) {
  switch (result) {
    case platform::CopyResult::DONE: return;
    case platform::CopyResult::READ_FAILED: stop_run(MSG_READ_FAILED, input.name, system_reason());
    case platform::CopyResult::INPUT_ENDED:
      stop_run(MSG_INPUT_CHANGED, input.name, refused(MSG_REASON_CHANGED));
    case platform::CopyResult::WRITE_FAILED:
      stop_run(MSG_WRITE_FAILED, output.name, system_reason());
  }
}

}  // namespace

void begin_copy(CopyChannel& channel, unsigned char* buffer, std::size_t buffer_size,
                unsigned char* spare, platform::SpareUse use) {
  platform::open_copy_channel(channel, buffer, buffer_size, spare, use);
}

void end_copy(CopyChannel& channel) { platform::close_copy_channel(channel); }

void copy_range_or_stop(CopyChannel& channel, const File& input, std::int64_t offset,
                        std::size_t length, const File& output) {
  stop_on_copy_failure(platform::copy_range(channel, input.fd, offset, length, output.fd), input,
                       output);
}

void gather_range_or_stop(CopyChannel& channel, const File& input, std::int64_t offset,
                          std::size_t length, const File& output) {
  stop_on_copy_failure(platform::gather_range(channel, input.fd, offset, length, output.fd), input,
                       output);
}

void gather_ranges_or_stop(CopyChannel& channel, const File& input, const GatherRange* ranges,
                           std::size_t count, const File& output, const InputReaders* readers) {
  // Both system failures are reported here with the number left in error, because
  // stop_on_copy_failure calls system_reason without one.
  int error = 0;
  const platform::CopyResult result =
      gather_ranges(channel, input.fd, ranges, count, output.fd, error, readers);
  if (result == platform::CopyResult::READ_FAILED) {
    stop_run(MSG_READ_FAILED, input.name, system_reason(error));
  }
  if (result == platform::CopyResult::WRITE_FAILED) {
    stop_run(MSG_WRITE_FAILED, output.name, system_reason(error));
  }
  // Only DONE and INPUT_ENDED get this far, and neither needs an error number.
  stop_on_copy_failure(result, input, output);
}

void gather_bytes_or_stop(CopyChannel& channel, const unsigned char* bytes, std::size_t length,
                          const File& output) {
  // The bytes come from memory, so output stands in for the input file too.
  stop_on_copy_failure(platform::gather_bytes(channel, bytes, length, output.fd), output, output);
}

void finish_copy_or_stop(CopyChannel& channel, const File& output) {
  stop_on_copy_failure(platform::finish_copy(channel, output.fd), output, output);
}

}  // namespace kalmur
