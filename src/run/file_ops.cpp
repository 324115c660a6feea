/*
 * Turns a failed platform call into the end of the run: stop_run does not return, so a caller gets
 * control back only after success and needs no check of its own.
 */
#include "run/file_ops.h"

#include "platform/file_io.h"

namespace kalmur {

File open_or_stop(const char* name, const char* mode, std::size_t buffer_size,
                  MessageNumber on_failure) {
  // Only the pointer to the name is kept, so the name must outlive the File, whose later failures
  // are reported with it.
  File file{platform::open_stream(name, mode, buffer_size), name};
  if (file.stream.file == nullptr) stop_run(on_failure, name);
  return file;
}

void read_exact(File& file, std::int64_t offset, void* buffer, std::size_t length) {
  if (!platform::read_at(file.stream, offset, buffer, length)) stop_run(MSG_READ_FAILED, file.name);
}

void write_exact(File& file, std::int64_t offset, const void* buffer, std::size_t length) {
  if (!platform::write_at(file.stream, offset, buffer, length)) {
    stop_run(MSG_WRITE_FAILED, file.name);
  }
}

std::int64_t file_length(File& file) {
  std::int64_t length = 0;
  if (!platform::stream_length(file.stream, length)) stop_run(MSG_POSITION_FAILED, file.name);
  return length;
}

void close_or_stop(File& file) {
  if (!platform::close_stream(file.stream)) stop_run(MSG_CLOSE_FAILED, file.name);
}

void* allocate_or_stop(std::size_t size) {
  void* block = platform::allocate_block(size);
  // No file is involved, so the message stands without a name.
  if (block == nullptr) stop_run(MSG_OUT_OF_MEMORY);
  return block;
}

}  // namespace kalmur
