#pragma once
// Semantic versions: major.minor.patch, an optional pre-release after "-"
// and build metadata after "+". The updater compares the running version
// with offered ones; the shell states its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zazuv::semver {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre = {};    // empty when none
  std::string build = {};  // empty when none; may be left out of a brace list
  bool operator==(const SemVer&) const = default;  // all five parts
};

std::optional<SemVer> parse_semver(std::string_view text);
std::string to_text(const SemVer& v);
// Precedence: build metadata does not count; -1, 0 or 1.
int compare(const SemVer& a, const SemVer& b);
// Is `other` greater than `running`?
bool is_newer(const SemVer& running, const SemVer& other);

}  // namespace zazuv::semver
