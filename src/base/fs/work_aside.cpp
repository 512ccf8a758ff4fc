#include "base/fs/work_aside.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/parallel.hpp"

namespace zazuv::fsx {

namespace {

// One work at a time: a second writer meanwhile runs its work on its own
// thread, as it would without this one, rather than queue behind the first.
//
// A sleeping thread woken while the writer's thread keeps its processor busy
// may wait for a processor longer than the flush takes; told ahead (prime),
// it wakes while the file is made and watches for the work for a short
// while, so that the work starts the moment it is handed over.
//
// Never destroyed: its thread may still be waiting while the process ends.
class Runner {
 public:
  Runner() : can_watch_(parallel::usable_cpus() > 1) {
    ::pthread_atfork(&before_fork, &after_fork_parent, &after_fork_child);
  }

  bool take(const std::function<void()>* work) {
    bool awake = false;
    {
      std::lock_guard hold(mutex_);
      if (inline_only_ || taken_ || !started()) return false;
      taken_ = true;
      finished_ = false;
      fault_ = nullptr;
      awake = watching_;
      pending_.store(work, std::memory_order_release);
    }
    if (!awake) wake_.notify_one();
    return true;
  }

  void prime() {
    // With one processor the watching thread would only take it from the
    // writer it waits for.
    if (!can_watch_) return;
    {
      std::lock_guard hold(mutex_);
      if (inline_only_ || taken_ || !started()) return;
      primed_ = true;
    }
    wake_.notify_one();
  }

  // What the work taken last threw, if anything; frees the slot.
  std::exception_ptr wait() {
    std::unique_lock hold(mutex_);
    done_.wait(hold, [this] { return finished_; });
    taken_ = false;
    return std::exchange(fault_, nullptr);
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
      wake_.wait(hold, [this] { return primed_ || pending_.load() != nullptr; });
      if (std::exchange(primed_, false) && pending_.load() == nullptr) {
        // Woken ahead of the work: wait for it awake, for a while.
        watching_ = true;
        hold.unlock();
        const auto until = std::chrono::steady_clock::now() + kWatch;
        while (pending_.load(std::memory_order_acquire) == nullptr && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#else
          std::this_thread::yield();
#endif
        }
        hold.lock();
        watching_ = false;
        if (pending_.load() == nullptr) continue;
      }
      const std::function<void()>* work = pending_.exchange(nullptr);
      hold.unlock();
      std::exception_ptr fault;
      try {
        (*work)();
      } catch (...) {
        fault = std::current_exception();
      }
      hold.lock();
      fault_ = std::move(fault);
      finished_ = true;
      hold.unlock();
      done_.notify_one();
      hold.lock();
    }
  }

  // A child of fork has no aside thread and may find the lock taken: the
  // lock is held across the fork, and the child runs its work itself.
  static void before_fork();
  static void after_fork_parent();
  static void after_fork_child();

  // How long a primed thread watches for its work: longer than making a
  // small file takes even on a busy disk, short enough to cost little when
  // no work comes.
  static constexpr std::chrono::microseconds kWatch{2000};

  const bool can_watch_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The work handed over and not yet taken by the thread; read without the
  // lock while the thread watches.
  std::atomic<const std::function<void()>*> pending_{nullptr};
  bool primed_ = false;
  bool watching_ = false;
  bool taken_ = false;
  bool finished_ = false;
  std::exception_ptr fault_;
  bool running_ = false;
  bool inline_only_ = false;
};

Runner& runner() {
  static Runner* const instance = new Runner;
  return *instance;
}

void Runner::before_fork() { runner().mutex_.lock(); }

void Runner::after_fork_parent() { runner().mutex_.unlock(); }

void Runner::after_fork_child() {
  Runner& r = runner();
  r.running_ = false;
  r.inline_only_ = true;
  r.mutex_.unlock();
}

}  // namespace

void expect_work_aside() { runner().prime(); }

WorkAside::WorkAside(const std::function<void()>& work) : handed_(runner().take(&work)) {}

WorkAside::~WorkAside() {
  if (handed_ && !waited_) (void)runner().wait();
}

void WorkAside::wait() {
  waited_ = true;
  if (std::exception_ptr fault = runner().wait()) std::rethrow_exception(fault);
}

}  // namespace zazuv::fsx
