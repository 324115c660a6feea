#include "io/checked_file.h"

#include <utility>

#include "platform/console.h"

namespace kalmur {

File::File(File&& other) noexcept
    : fd(std::exchange(other.fd, platform::NO_FILE)), name(other.name) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    platform::release_file(fd);
    fd = std::exchange(other.fd, platform::NO_FILE);
    name = other.name;
  }
  return *this;
}

File::~File() { platform::release_file(fd); }

File open_input_or_stop(const char* name, FileStatus& opened) {
  // The name is looked at before the open, so that no device or FIFO is ever opened: opening one
  // can block or act on the device.
  const FileStatus named = status_of_name_or_stop(name, true, MSG_NOT_FOUND);
  if (named.kind != platform::FileKind::REGULAR || (named.mode & 0222) == 0) {
    stop_run(MSG_NOT_FOUND);
  }
  File input{platform::open_read_write(name), name};
  if (input.fd == platform::NO_FILE) stop_run(MSG_NOT_FOUND);
  // The file opened must be the one looked at, not one put under its name meanwhile.
  if (!platform::status_of(input.fd, opened) || opened.kind != platform::FileKind::REGULAR ||
      !platform::same_file(named, opened)) {
    stop_run(MSG_NOT_FOUND);
  }
  return input;
}

FileStatus status_of_name_or_stop(const char* name, bool follow_links, MessageNumber on_failure) {
  FileStatus status;
  if (!platform::status_of_name(name, follow_links, status)) {
    if (on_failure == MSG_NOT_FOUND) stop_run(on_failure);
    stop_run(on_failure, name);
  }
  return status;
}

FileStatus status_or_stop(const File& file) {
  FileStatus status;
  if (!platform::status_of(file.fd, status)) stop_run(MSG_READ_FAILED, file.name);
  return status;
}

File open_no_follow_or_stop(const char* name, MessageNumber on_failure) {
  File file{platform::open_no_follow(name), name};
  if (file.fd == platform::NO_FILE) stop_run(on_failure, name);
  return file;
}

void lock_or_stop(File& file) {
  if (!platform::lock_exclusive(file.fd)) stop_run(MSG_LOCK_FAILED, file.name);
}

void lock_for_update_or_stop(File& file) {
  if (!platform::lock_for_update(file.fd)) stop_run(MSG_LOCK_FAILED, file.name);
}

void unlock_for_update_of(File& file) { platform::unlock_for_update(file.fd); }

void read_exact(const File& file, std::int64_t offset, void* buffer, std::size_t length,
                MessageNumber on_ended) {
  switch (platform::read_at(file.fd, offset, buffer, length)) {
    case platform::Transfer::DONE: return;
    case platform::Transfer::ENDED: stop_run(on_ended, file.name);
    case platform::Transfer::FAILED: stop_run(MSG_READ_FAILED, file.name);
  }
}

void write_exact(const File& file, std::int64_t offset, const void* buffer, std::size_t length) {
  if (!platform::write_at(file.fd, offset, buffer, length)) stop_run(MSG_WRITE_FAILED, file.name);
}

void truncate_or_stop(const File& file, std::int64_t length) {
  if (!platform::truncate_file(file.fd, length)) stop_run(MSG_WRITE_FAILED, file.name);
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

bool try_status(const File& file, FileStatus& status) {
  return platform::status_of(file.fd, status);
}

void check_writes_or_stop(File& file) {
  if (!platform::check_delayed_writes(file.fd)) stop_run(MSG_WRITE_FAILED, file.name);
}

void close_or_stop(File& file) {
  const int fd = std::exchange(file.fd, platform::NO_FILE);
  if (!platform::close_file(fd)) stop_run(MSG_WRITE_FAILED, file.name);
}

void* allocate_or_stop(std::size_t size) {
  void* block = platform::allocate_block(size);
  if (block == nullptr) stop_run(MSG_OUT_OF_MEMORY);
  return block;
}

void release_block(void* block) { platform::release_block(block); }

void hold_stop_signals() { platform::hold_stop_signals(); }

void release_stop_signals() { platform::release_stop_signals(); }

namespace {

void stop_on_copy_failure(platform::CopyResult result, const File& input, const File& output) {
  switch (result) {
    case platform::CopyResult::DONE: return;
    case platform::CopyResult::READ_FAILED: stop_run(MSG_READ_FAILED, input.name);
    case platform::CopyResult::INPUT_ENDED: stop_run(MSG_INPUT_CHANGED, input.name);
    case platform::CopyResult::WRITE_FAILED: stop_run(MSG_WRITE_FAILED, output.name);
  }
}

}  // namespace

void begin_copy(CopyChannel& channel, unsigned char* buffer, std::size_t buffer_size) {
  platform::open_copy_channel(channel, buffer, buffer_size);
}

void end_copy(CopyChannel& channel) { platform::close_copy_channel(channel); }

void copy_range_or_stop(CopyChannel& channel, const File& input, std::int64_t offset,
                        std::size_t length, const File& output) {
  stop_on_copy_failure(platform::copy_range(channel, input.fd, offset, length, output.fd), input,
                       output);
}

void finish_copy_or_stop(CopyChannel& channel, const File& output) {
  stop_on_copy_failure(platform::finish_copy(channel, output.fd), output, output);
}

}  // namespace kalmur
