#pragma once
// Many short ranges of the input read into the copy channel's buffer at once, by worker threads:
// the reads' waits overlap, where one thread would wait for each in turn.

#include <cstddef>

#include "platform/copy.h"
#include "platform/workers.h"

namespace kalmur {

// The copy channel, its results, and one range of the input to gather, as the platform layer has
// them.
using platform::CopyChannel;
using platform::CopyResult;
using platform::GatherRange;

// Descriptors of the input's file for the tasks of gather_ranges, one a task from the first on:
// threads that read through one descriptor contend for its count of references at every read. It
// owns them: they are closed with it.
struct InputReaders {
  int fd[platform::MOST_TASKS];
  unsigned count = 0;  // descriptors open, fd[0] to fd[count - 1]; the others are NO_FILE

  InputReaders();
  InputReaders(InputReaders&& other) noexcept;
  InputReaders& operator=(InputReaders&& other) noexcept;
  InputReaders(const InputReaders&) = delete;
  InputReaders& operator=(const InputReaders&) = delete;
  ~InputReaders();
};

// Opens descriptors of the file open on input into readers, which holds none, as many as
// gather_ranges may run tasks at once, while the system has them and descriptors are left
// (readers.count 0 where it has none). They may take every descriptor that is left: the run opens
// none while the writer reads, and the late checks' descriptor is held in reserve.
void open_input_readers(InputReaders& readers, int input);

// Closes what open_input_readers opened.
void close_input_readers(InputReaders& readers);

// Reads the count ranges of input, one behind the other, into the channel's buffer behind the
// bytes gathered before them, as platform::gather_range does for each (their lengths together at
// most the buffer's); many ranges are read by several worker threads at once, each
// taking a stretch of them. Where the gathered bytes must go out first and the channel has a spare
// buffer, the calling thread writes them while the workers read the ranges into the spare. The
// result is that of the write and then the reads one after another: the first that fails decides
// it. On READ_FAILED and WRITE_FAILED, error holds the system's number of that failure: it may
// come from another thread, so it is handed back here rather than left in errno. Task i reads
// through readers->fd[i] where readers holds one for it, otherwise through input.
CopyResult gather_ranges(CopyChannel& channel, int input, const GatherRange* ranges,
                         std::size_t count, int output, int& error,
                         const InputReaders* readers = nullptr);

}  // namespace kalmur
