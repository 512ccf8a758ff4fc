#include "base/fs/target_locks.hpp"

#include <string_view>
#include <unordered_map>

namespace zazuv::file_access {

namespace {

// No doubled separator and no "." or ".." element: normalizing would give
// the same text back. A separator may begin or end the path.
bool already_normal(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view element = text.substr(start, end - start);
    const bool first = start == 0;
    const bool last = end == text.size();
    if (element.empty() && !first && !last) return false;
    if (element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string normal_text(const std::filesystem::path& target) {
  if (already_normal(target.native())) return target.native();
  return target.lexically_normal().native();
}

namespace {

struct LockTable {
  std::mutex mutex;
  std::unordered_map<std::string, TargetLock> locks;  // by normal form; its nodes never move
};

// Never destroyed, so that a write still running while the program exits
// finds it.
LockTable& table() {
  static LockTable* const t = new LockTable;
  return *t;
}

}  // namespace

TargetLock& target_lock(const std::filesystem::path& target) {
  std::string key = normal_text(target);
  LockTable& t = table();
  std::lock_guard hold(t.mutex);
  auto [at, made] = t.locks.try_emplace(key);
  if (made) at->second.key_ = std::move(key);
  ++at->second.holds_;
  return at->second;
}

void TargetLock::unlock() {
  mutex_.unlock();
  LockTable& t = table();
  std::lock_guard hold(t.mutex);
  if (--holds_ == 0) t.locks.erase(t.locks.find(key_));
}

}  // namespace zazuv::file_access
