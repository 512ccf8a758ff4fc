#pragma once
// The process-wide crash-log lock, taken without waiting: a failure on a
// thread that already appends (or inside the hook) drops its line instead
// of deadlocking. Safe in a signal handler.

#include <atomic>

namespace zazuv::report {

// Constant-initialised: no guard runs when a signal handler first uses it.
inline std::atomic_flag crash_log_flag;

class CrashLogLock {
 public:
  CrashLogLock() : held_(!crash_log_flag.test_and_set(std::memory_order_acquire)) {}
  ~CrashLogLock() {
    if (held_) crash_log_flag.clear(std::memory_order_release);
  }
  CrashLogLock(const CrashLogLock&) = delete;
  CrashLogLock& operator=(const CrashLogLock&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

}  // namespace zazuv::report
