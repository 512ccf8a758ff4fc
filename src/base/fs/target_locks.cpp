#include "base/fs/target_locks.hpp"

#include <array>
#include <functional>
#include <string_view>

namespace zazuv::file_access {

namespace {

constexpr std::size_t kStripes = 64;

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

std::mutex& target_lock(const std::filesystem::path& target) {
  static std::array<std::mutex, kStripes> stripes;
  return stripes[std::hash<std::string>{}(normal_text(target)) % kStripes];
}

}  // namespace zazuv::file_access
