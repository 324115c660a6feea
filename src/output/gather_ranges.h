#pragma once
// Many short ranges of the input read into the copy channel's buffer at once, by worker threads:
// the reads' waits overlap, where one thread would wait for each in turn.

#include <cstddef>

#include "platform/copy.h"

namespace kalmur {

// The copy channel, its results, and one range of the input to gather, as the platform layer has
// them.
using platform::CopyChannel;
using platform::CopyResult;
using platform::GatherRange;

// Reads the count ranges of input, one behind the other, into the channel's buffer behind the
// bytes gathered before them, as platform::gather_range does for each (their lengths together at
// most the buffer's); many ranges are read by several worker threads at once, each
// taking a stretch of them. Where the gathered bytes must go out first and the channel has a spare
// buffer, the calling thread writes them while the workers read the ranges into the spare. The
// result is that of the write and then the reads one after another: the first that fails decides
// it. On READ_FAILED and WRITE_FAILED, error holds the system's number of that failure: it may
// come from another thread, so it is handed back here rather than left in errno.
CopyResult gather_ranges(CopyChannel& channel, int input, const GatherRange* ranges,
                         std::size_t count, int output, int& error);

}  // namespace kalmur
