/*
 * Wraps the platform's descriptor and memory calls so that a failure to obtain either ends the
 * process through stop_run, and callers need no check.
 */
#include "io/resources.h"

#include <utility>

namespace kalmur {

File reserve_descriptor_or_stop(const std::string& name) {
  int spare = platform::NO_FILE;
  // system_reason() is evaluated before stop_run prints, so output cannot overwrite the system's
  // error number.
  if (!platform::reserve_descriptor(spare)) stop_run(MSG_TOO_MANY_FILES, name, system_reason());
  return File{spare, name};
}

DescriptorReserve reserve_descriptors_or_stop(const std::string& name) {
  DescriptorReserve reserve;
  for (File& spare : reserve.spare) spare = reserve_descriptor_or_stop(name);
  return reserve;
}

void release_descriptors(DescriptorReserve& reserve) {
  // Each slot is emptied as its descriptor is let go, so a second call cannot release a number
  // that another open has since reused.
  for (File& spare : reserve.spare)
    platform::release_file(std::exchange(spare.fd, platform::NO_FILE));
}

void* allocate_or_stop(std::size_t size) {
  void* block = platform::allocate_block(size);
  if (block == nullptr) stop_run(MSG_OUT_OF_MEMORY);
  return block;
}

void release_block(void* block) { platform::release_block(block); }

}  // namespace kalmur
