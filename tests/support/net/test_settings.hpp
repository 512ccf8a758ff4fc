#pragma once
// The ZAZUV_TEST_SETTINGS file of test builds, and environment variables
// set for the length of a scope.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zazuv::testing::net {

// Writes {"key": "value", ...} into `path` (members in this order).
void write_test_settings(const std::filesystem::path& path,
                         const std::vector<std::pair<std::string, std::string>>& members);

// Sets (or, with none, removes) an environment variable; the old value
// comes back with the destructor.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zazuv::testing::net
