#pragma once
// Reading the documents of a walk ahead of it, on a few threads.
//
// A document's work — reading the file, splitting and reading its front
// matter, checking the body's UTF-8, its hash and counts — depends on nothing
// but the file. The walk hands over the documents of each folder it lists,
// and takes every result in its own order where it used to read; what it
// builds, warns and reports is therefore the same whatever the number of
// threads. The walk never waits for a read that has not started: it does
// that one itself.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/project/reconcile/walk.hpp"

namespace zazuv::reconcile {

// How many threads read a walk's documents, the walk's own included; 0
// restores the default (the machine's cores, at most four).
void set_reader_threads(std::size_t threads);
std::size_t reader_threads();

// The document at the path as the walk takes it in; the body's measure is
// left out when the previous version holds the same body.
Result<WalkDoc> read_walk_doc(ProjectFiles& files, const std::string& path, const DocEntry* previous);

class ReadAhead {
 public:
  // One thread reads everything where it is asked for.
  ReadAhead(ProjectFiles& files, std::size_t threads);
  ~ReadAhead();
  // Waits for the reads under way and stops the threads; results never taken
  // are dropped, and from now on every document is read where it is taken.
  void finish();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  using Docs = std::vector<std::pair<std::string, const DocEntry*>>;
  // The documents (paths with their previous versions) will be taken later;
  // a path handed over twice is read once.
  void submit(Docs docs);
  // Hands over what `gather` passes to the function it is given, as it
  // goes: it runs on one of the reading threads while the walk goes on, so it
  // must touch nothing the walk changes. A document the walk took before it
  // was handed over is not read again.
  using Gather = std::function<void(const std::function<void(Docs)>& hand_over)>;
  void submit_gathered(Gather gather);
  // True while documents handed over are read on other threads.
  bool reads_ahead() const { return threads_ > 1; }
  // The document's result, read here when no thread has started on it.
  Result<WalkDoc> take(const std::string& path, const DocEntry* previous);

 private:
  enum class State { Queued, Running, Done };
  struct Task {
    std::string path;
    const DocEntry* previous;
    State state = State::Queued;
    std::optional<Result<WalkDoc>> result;
  };

  void work();
  void enqueue(Docs docs);  // under the lock
  void start_workers();
  // Reads the first document still queued, the lock released meanwhile;
  // false when none is.
  bool run_next(std::unique_lock<std::mutex>& hold);

  ProjectFiles& files_;
  std::size_t threads_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::unordered_map<std::string, std::unique_ptr<Task>> tasks_;
  std::deque<Task*> queue_;
  std::vector<std::thread> workers_;
  Task* awaited_ = nullptr;  // the one the walk waits for, when it waits
  Gather gather_;  // taken by the first reading thread
  bool stopping_ = false;
};

}  // namespace zazuv::reconcile
