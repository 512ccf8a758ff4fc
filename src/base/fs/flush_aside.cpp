#include "base/fs/flush_aside.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace zazuv::fsx {

namespace {

// One flush at a time: a second writer meanwhile flushes on its own thread,
// as it would without this one, rather than queue behind the first.
//
// A sleeping thread woken while the writer's thread keeps its processor busy
// with the work may wait for a processor longer than the flush takes; told
// ahead (prime), it wakes while the file is made and watches for the flush
// for a short while, so that the flush starts the moment it is handed over.
//
// Never destroyed: its thread may still be waiting while the process ends.
class Flusher {
 public:
  Flusher() { ::pthread_atfork(&before_fork, &after_fork_parent, &after_fork_child); }

  bool take(int fd) {
    bool awake = false;
    {
      std::lock_guard hold(mutex_);
      if (inline_only_ || taken_ || !started()) return false;
      taken_ = true;
      finished_ = false;
      awake = watching_;
      pending_.store(fd, std::memory_order_release);
    }
    if (!awake) wake_.notify_one();
    return true;
  }

  void prime() {
    {
      std::lock_guard hold(mutex_);
      if (inline_only_ || taken_ || !started()) return;
      primed_ = true;
    }
    wake_.notify_one();
  }

  // The errno of the flush taken last, 0 for none; frees the slot.
  int wait() {
    std::unique_lock hold(mutex_);
    done_.wait(hold, [this] { return finished_; });
    taken_ = false;
    return error_;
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
      wake_.wait(hold, [this] { return primed_ || pending_.load() >= 0; });
      if (std::exchange(primed_, false) && pending_.load() < 0) {
        // Woken ahead of the flush: wait for it awake, for a while.
        watching_ = true;
        hold.unlock();
        const auto until = std::chrono::steady_clock::now() + kWatch;
        while (pending_.load(std::memory_order_acquire) < 0 && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#else
          std::this_thread::yield();
#endif
        }
        hold.lock();
        watching_ = false;
        if (pending_.load() < 0) continue;
      }
      const int fd = pending_.exchange(-1);
      hold.unlock();
      int error = 0;
      while (::fsync(fd) != 0) {
        if (errno != EINTR) {
          error = errno;
          break;
        }
      }
      hold.lock();
      error_ = error;
      finished_ = true;
      hold.unlock();
      done_.notify_one();
      hold.lock();
    }
  }

  // A child of fork has no flushing thread and may find the lock taken: the
  // lock is held across the fork, and the child flushes on its own thread.
  static void before_fork();
  static void after_fork_parent();
  static void after_fork_child();

  // How long a primed thread watches for its flush: longer than making a
  // small file takes even on a busy disk, short enough to cost little when
  // no flush comes.
  static constexpr std::chrono::microseconds kWatch{2000};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The descriptor handed over and not yet taken by the thread, or -1; read
  // without the lock while the thread watches.
  std::atomic<int> pending_{-1};
  bool primed_ = false;
  bool watching_ = false;
  bool taken_ = false;
  bool finished_ = false;
  int error_ = 0;
  bool running_ = false;
  bool inline_only_ = false;
};

Flusher& flusher() {
  static Flusher* const instance = new Flusher;
  return *instance;
}

void Flusher::before_fork() { flusher().mutex_.lock(); }

void Flusher::after_fork_parent() { flusher().mutex_.unlock(); }

void Flusher::after_fork_child() {
  Flusher& f = flusher();
  f.running_ = false;
  f.inline_only_ = true;
  f.mutex_.unlock();
}

}  // namespace

void expect_flush_aside() { flusher().prime(); }

FlushAside::FlushAside(int fd) : handed_(flusher().take(fd)) {}

FlushAside::~FlushAside() {
  if (handed_ && !waited_) (void)flusher().wait();
}

IoResult<void> FlushAside::wait() {
  waited_ = true;
  const int error = flusher().wait();
  if (error != 0) return fail_io(IoError::from_errno(error));
  return {};
}

}  // namespace zazuv::fsx
