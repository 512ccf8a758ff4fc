#include "base/fs/target_locks.hpp"

#include <array>
#include <functional>
#include <string>

namespace zazuv::file_access {

namespace {
constexpr std::size_t kStripes = 64;
}

std::mutex& target_lock(const std::filesystem::path& target) {
  static std::array<std::mutex, kStripes> stripes;
  const std::string key = target.lexically_normal().native();
  return stripes[std::hash<std::string>{}(key) % kStripes];
}

}  // namespace zazuv::file_access
