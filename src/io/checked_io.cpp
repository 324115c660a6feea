/*
 * Works on files that are already open, with two ways out for a failure: the _or_stop functions
 * end the run with a message, the plain try_ forms return the platform's result. Work on another
 * thread uses try_read_at or try_write_at and keeps the result and the system's error number,
 * which the run's own thread then passes to stop_on_read or stop_on_write. read_exact_or_stop and
 * write_exact_or_stop end in the same two functions, so a failure is reported alike from either
 * side.
 */
#include "io/checked_io.h"

#include <utility>

namespace kalmur {

namespace {

// A wait this long for a lock is said on standard error.
inline constexpr int NOTICED_WAIT_MS = 1000;

// Waits for a lock that lock(fd, patience, busy) takes, saying so after the noticed wait.
template <typename Lock>
void wait_for_lock_or_stop(const File& file, MessageNumber awaiting, Lock lock) {
  bool busy = false;
  // False with busy set means that the time ran out; false without it means that the lock failed,
  // and waiting longer would not help.
  if (lock(file.fd, NOTICED_WAIT_MS, busy)) return;
  if (!busy) stop_run(MSG_LOCK_FAILED, file.name, system_reason());
  say(awaiting, file.name);
  if (!lock(file.fd, -1, busy)) stop_run(MSG_LOCK_FAILED, file.name, system_reason());
}

}  // namespace

void lock_or_stop(File& file, MessageNumber awaiting) {
  wait_for_lock_or_stop(file, awaiting, platform::lock_exclusive);
}

void unlock_of(File& file) { platform::unlock_exclusive(file.fd); }

bool try_lock_for_update_or_stop(File& file) {
  bool busy = false;
  // Patience 0 asks without waiting; busy separates a lock held elsewhere, which the caller
  // handles, from a failure, which stops the run.
  if (platform::lock_for_update(file.fd, 0, busy)) return true;
  if (!busy) stop_run(MSG_LOCK_FAILED, file.name, system_reason());
  return false;
}

void lock_for_update_or_stop(File& file, MessageNumber awaiting) {
  wait_for_lock_or_stop(file, awaiting, platform::lock_for_update);
}

void set_mode_or_stop(const File& file, unsigned mode, const FileStatus& like) {
  if (!platform::set_mode(file.fd, mode, like)) {
    stop_run(MSG_WRITE_FAILED, file.name, system_reason());
  }
}

void stop_on_read(const File& file, platform::Transfer result, int error, MessageNumber on_ended) {
  // error counts only for FAILED; after ENDED it may be a number left by an earlier call. It is
  // passed in rather than read here because the system's error belongs to the thread whose call
  // failed.
  if (result == platform::Transfer::FAILED)
    stop_run(MSG_READ_FAILED, file.name, system_reason(error));
  if (on_ended == MSG_INPUT_CHANGED) stop_run(on_ended, file.name, refused(MSG_REASON_CHANGED));
  stop_run(on_ended, file.name.c_str());
}

void stop_on_write(const File& file, int error) {
  stop_run(MSG_WRITE_FAILED, file.name, system_reason(error));
}

void read_exact_or_stop(const File& file, std::int64_t offset, void* buffer, std::size_t length,
                        MessageNumber on_ended) {
  const platform::Transfer result = platform::read_at(file.fd, offset, buffer, length);
  if (result != platform::Transfer::DONE)
    stop_on_read(file, result, platform::last_system_error(), on_ended);
}

void write_exact_or_stop(const File& file, std::int64_t offset, const void* buffer,
                         std::size_t length) {
  if (!platform::write_at(file.fd, offset, buffer, length))
    stop_on_write(file, platform::last_system_error());
}

void truncate_or_stop(const File& file, std::int64_t length) {
  if (!platform::truncate_file(file.fd, length))
    stop_run(MSG_WRITE_FAILED, file.name, system_reason());
}

platform::Transfer try_read_at(const File& file, std::int64_t offset, void* buffer,
                               std::size_t length) {
  return platform::read_at(file.fd, offset, buffer, length);
}

bool try_write_at(const File& file, std::int64_t offset, const void* buffer, std::size_t length) {
  return platform::write_at(file.fd, offset, buffer, length);
}

bool try_append_at_end(const File& file, const void* buffer, std::size_t length,
                       std::int64_t& written_at, std::size_t& written) {
  return platform::append_at_end(file.fd, buffer, length, written_at, written);
}

bool try_truncate(const File& file, std::int64_t length) {
  return platform::truncate_file(file.fd, length);
}

bool try_discard(const File& file, std::int64_t offset, std::int64_t length) {
  return platform::discard_range(file.fd, offset, length);
}

bool try_status(const File& file, FileStatus& status) {
  return platform::status_of(file.fd, status);
}

void check_writes_or_stop(File& file, File& reserve) {
  // The reserve is emptied as it is closed, so that its destructor does not close the number again
  // once a later open has reused it.
  platform::release_file(std::exchange(reserve.fd, platform::NO_FILE));
  if (!platform::check_delayed_writes(file.fd))
    stop_run(MSG_WRITE_FAILED, file.name, system_reason());
}

void close_or_stop(File& file) {
  const int fd = std::exchange(file.fd, platform::NO_FILE);
  if (!platform::close_file(fd)) stop_run(MSG_WRITE_FAILED, file.name, system_reason());
}

}  // namespace kalmur
