#include "io/merge_storage.h"

#include <csignal>

#include "io/stop.h"

namespace kalmur {
namespace {

// The storage's name, in static storage, so that a signal handler can reach it without
// allocating; written only while the stop signals are blocked.
char storage_name[64];
volatile std::sig_atomic_t storage_named = 0;

}  // namespace

MergeStorage create_merge_storage_or_stop() {
  block_stop_signals();
  MergeStorage storage{
      File{platform::create_private_file(storage_name, sizeof storage_name), MERGE_STORAGE_NAME}};
  const StopReason reason = system_reason();
  if (storage.file.fd != platform::NO_FILE && storage_name[0] != 0) {
    storage_named = 1;
    storage.file.name = storage_name;
  }
  unblock_stop_signals();
  if (storage.file.fd == platform::NO_FILE) {
    stop_run(MSG_CREATE_FAILED, MERGE_STORAGE_NAME, reason);
  }
  return storage;
}

void release_merge_storage(MergeStorage& storage) {
  platform::release_file(storage.file.fd);
  storage.file.fd = platform::NO_FILE;
  block_stop_signals();
  discard_merge_storage();
  unblock_stop_signals();
}

void discard_merge_storage() {
  if (storage_named == 0) return;
  platform::remove_file(platform::NO_FILE, storage_name);
  storage_named = 0;
}

}  // namespace kalmur
