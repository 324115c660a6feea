#pragma once
// What a run takes before its first change, so that a lack of it stops the run while nothing has
// changed: descriptors held in reserve, and memory.

#include <cstddef>
#include <string>

#include "io/file.h"

namespace kalmur {

// A descriptor held in reserve for check_writes_or_stop, so that a run that would run out of
// descriptors there says so before its first change; name is the file the run is for.
File reserve_descriptor_or_stop(const std::string& name);

// Descriptors for every file that a run opens after its first look (the control file, the
// unfinished output and its directory, the merge storage, the copy's pipe, the second look at the
// names), held from the first look on, so that a run that would run out of descriptors says so
// before it creates the control file. Let go with release_descriptors right before those opens.
// Ten: a run beyond the limits that merges has seven of those open at once at most (the pipe is
// two; seen with strace); three more leave room for the look again at the names, whose walk holds
// a directory along each link that it follows.
inline constexpr int RESERVED_DESCRIPTORS = 10;
struct DescriptorReserve {
  File spare[RESERVED_DESCRIPTORS];
};
DescriptorReserve reserve_descriptors_or_stop(const std::string& name);
void release_descriptors(DescriptorReserve& reserve);

// A memory block of size bytes; release it with release_block.
void* allocate_or_stop(std::size_t size);
void release_block(void* block);

}  // namespace kalmur
