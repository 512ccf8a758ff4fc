#pragma once
// Serialises the atomic writes of one target within the process.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

namespace zazuv::file_access {

// The lock of one target, shared by every spelling of its path and by no
// other target. A write's work runs while its target is held (see
// FileAccess::write_atomic), and a write inside that work, of another
// target, must never wait for it: a lock a second target could share would
// hang both writes by chance.
class TargetLock {
 public:
  void lock() { mutex_.lock(); }
  // Lets go; the last hold of a lock takes it out of the table.
  void unlock();

 private:
  friend TargetLock& target_lock(const std::filesystem::path& target);
  std::mutex mutex_;
  std::string key_;
  std::size_t holds_ = 0;  // calls of target_lock whose unlock is still to come
};

// The lock for a target path, chosen by the path's normal form. Each call
// is good for one hold: lock it once and let go once (std::lock_guard does),
// and the lock stays in the table until then. Hold it for one write only.
TargetLock& target_lock(const std::filesystem::path& target);

// The text of the path's lexically normal form, which the lock is chosen
// by; a path already in that form is taken as it is.
std::string normal_text(const std::filesystem::path& target);

}  // namespace zazuv::file_access
