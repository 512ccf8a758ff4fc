#pragma once
// Work run on a thread of its own while the caller flushes a file.
//
// A small file's flush mostly waits for the file system's journal commit,
// which no head start of the writeback shortens. A writer that has work to
// do before it may go on (an index to update, a text to parse) flushes on
// its own thread, which then sleeps in the flush and leaves the processor
// to the work on the aside thread: the two overlap instead of adding up.

#include <exception>
#include <functional>

namespace zazuv::fsx {

// Work is about to be handed over: the aside thread wakes now (when it is
// free), so that it is running when the work comes.
void expect_work_aside();

// One work under way on the aside thread, or none when it could not be
// handed over (the thread busy with another work or unable to start, or
// this is a child of fork): then the caller runs it itself.
class WorkAside {
 public:
  // Starts `work` on the aside thread when it is free; `work` must outlive
  // this object.
  explicit WorkAside(const std::function<void()>& work);
  // Waits for a work still under way: what it uses stays alive meanwhile.
  ~WorkAside();
  WorkAside(const WorkAside&) = delete;
  WorkAside& operator=(const WorkAside&) = delete;

  // True when the aside thread took the work.
  bool handed() const { return handed_; }
  // Waits until the work has ended, and throws again what it threw; only
  // when handed().
  void wait();

 private:
  bool handed_ = false;
  bool waited_ = false;
};

}  // namespace zazuv::fsx
