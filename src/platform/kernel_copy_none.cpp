// No copy inside the kernel: where the system has none, every range goes through the buffer.

#include "platform/kernel_copy.h"

namespace kalmur::platform {

void open_kernel_copy(CopyChannel& channel) { static_cast<void>(channel); }

bool splicing(const CopyChannel& channel) {
  static_cast<void>(channel);
  return false;
}

// Never called: the channel never splices here.
CopyResult splice_range(CopyChannel& channel, int input, std::int64_t offset, std::size_t length,
                        int output) {
  static_cast<void>(channel);
  static_cast<void>(input);
  static_cast<void>(offset);
  static_cast<void>(length);
  static_cast<void>(output);
  return CopyResult::READ_FAILED;
}

CopyResult drain_pipe(CopyChannel& channel, int output) {
  static_cast<void>(channel);
  static_cast<void>(output);
  return CopyResult::DONE;
}

void close_pipe(CopyChannel& channel) { static_cast<void>(channel); }

// The flush at the end writes everything.
bool request_writeback(int output, std::int64_t offset, std::int64_t length) {
  static_cast<void>(output);
  static_cast<void>(offset);
  static_cast<void>(length);
  return true;
}

#ifdef KALMUR_FAULT_SEAM
void allow_kernel_copy(bool allowed) { static_cast<void>(allowed); }

void refuse_splice(bool input, bool output) {
  static_cast<void>(input);
  static_cast<void>(output);
}
#endif

}  // namespace kalmur::platform
