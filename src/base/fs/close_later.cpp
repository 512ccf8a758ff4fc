#include "base/fs/close_later.hpp"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zazuv::fsx {

namespace {

// Past this many waiting descriptors the caller closes its own, so that a
// large batch never runs the process out of descriptors.
constexpr std::size_t kMaxWaiting = 256;

// Never destroyed: its thread may still be closing while the process ends,
// and what waits then is closed by the process's exit.
class Closer {
 public:
  Closer() { ::pthread_atfork(&before_fork, &after_fork_parent, &after_fork_child); }

  void add(int fd) {
    {
      std::lock_guard hold(mutex_);
      if (!inline_only_ && waiting_.size() < kMaxWaiting && started()) {
        waiting_.push_back(fd);
        fd = -1;
      }
    }
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    wake_.notify_one();
  }

 private:
  // Called with the mutex held.
  bool started() {
    if (running_) return true;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    running_ = true;
    return true;
  }

  void run() {
    std::unique_lock hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return !waiting_.empty(); });
      std::vector<int> batch;
      batch.swap(waiting_);
      hold.unlock();
      for (const int fd : batch) ::close(fd);
      hold.lock();
    }
  }

  // A child of fork has no closing thread and may find the lock taken by
  // it: the lock is held across the fork, and the child closes its copies
  // of the waiting descriptors and from then on closes each at once.
  static void before_fork();
  static void after_fork_parent();
  static void after_fork_child();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<int> waiting_;
  bool running_ = false;
  bool inline_only_ = false;
};

Closer& closer() {
  static Closer* const instance = new Closer;
  return *instance;
}

void Closer::before_fork() { closer().mutex_.lock(); }

void Closer::after_fork_parent() { closer().mutex_.unlock(); }

void Closer::after_fork_child() {
  Closer& c = closer();
  for (const int fd : c.waiting_) ::close(fd);
  c.waiting_.clear();
  c.running_ = false;
  c.inline_only_ = true;
  c.mutex_.unlock();
}

}  // namespace

void close_later(int fd) {
  if (fd < 0) return;
  closer().add(fd);
}

}  // namespace zazuv::fsx
