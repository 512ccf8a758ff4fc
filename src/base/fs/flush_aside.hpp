#pragma once
// Flushing a file on a thread of its own while the caller does other work.
//
// A small file's flush mostly waits for the file system's journal commit,
// which no head start of the writeback shortens. A writer that has work to
// do before it may go on (an index to update, a text to parse) hands the
// flush to the flushing thread, does the work meanwhile, then waits for the
// flush's answer: the two overlap instead of adding up.

#include "base/error.hpp"

namespace zazuv::fsx {

// A flush is about to be handed over: the flushing thread wakes now (when
// it is free), so that it is running when the flush comes.
void expect_flush_aside();

// A flush of one descriptor under way on the flushing thread, or none when
// it could not be handed over (the thread busy with another flush or unable
// to start, or this is a child of fork): then the caller flushes itself.
class FlushAside {
 public:
  // Starts fsync(fd) on the flushing thread when it is free.
  explicit FlushAside(int fd);
  // Waits for a flush still under way: the descriptor is never closed while
  // the thread uses it.
  ~FlushAside();
  FlushAside(const FlushAside&) = delete;
  FlushAside& operator=(const FlushAside&) = delete;

  // True when the flushing thread took the flush.
  bool handed() const { return handed_; }
  // The flush's answer, once it is done; only when handed().
  IoResult<void> wait();

 private:
  bool handed_ = false;
  bool waited_ = false;
};

}  // namespace zazuv::fsx
