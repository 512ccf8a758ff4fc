#include "base/fs/close_later.hpp"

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

class Closer {
 public:
  ~Closer() {
    {
      std::lock_guard hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
    for (const int fd : waiting_) ::close(fd);
  }

  void add(int fd) {
    {
      std::lock_guard hold(mutex_);
      if (!stopping_ && waiting_.size() < kMaxWaiting && started()) {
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
    if (worker_.joinable()) return true;
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void run() {
    std::unique_lock hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      std::vector<int> batch;
      batch.swap(waiting_);
      hold.unlock();
      for (const int fd : batch) ::close(fd);
      hold.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<int> waiting_;
  bool stopping_ = false;
  std::thread worker_;
};

Closer& closer() {
  static Closer instance;
  return instance;
}

}  // namespace

void close_later(int fd) {
  if (fd < 0) return;
  closer().add(fd);
}

}  // namespace zazuv::fsx
