/*
 * Parses, prints and orders semantic versions. Parsing cuts the text from the back, build first
 * and then pre-release, which leaves three numbers between dots; a fault in any part refuses the
 * whole text. Ordering goes through the three numbers, then the pre-release identifiers one by
 * one, and stops at the first difference.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <charconv>

namespace zazuv::semver {

namespace {

// Refuses leading zeros: `0` passes, `01` does not. from_chars stops at the first non-digit, hence
// the test that it reached the end.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        })) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

int three(std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; }

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build goes first because it may hold a dash itself: in `1.0.0+a-b` there is no
  // pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const std::size_t d1 = text.find('.');
  const std::size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, d1));
  auto minor = number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string to_text(const SemVer& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) s += "-" + v.pre;
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

int compare(const SemVer& a, const SemVer& b) {
  if (int c = three(a.major, b.major)) return c;
  if (int c = three(a.minor, b.minor)) return c;
  if (int c = three(a.patch, b.patch)) return c;
  // With equal numbers a release ranks above its pre-releases: `1.0.0` against `1.0.0-rc` gives 1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  std::string_view x = a.pre;
  std::string_view y = b.pre;
  while (!x.empty() && !y.empty()) {
    const std::string_view xi = x.substr(0, x.find('.'));
    const std::string_view yi = y.substr(0, y.find('.'));
    auto xn = number(xi);
    auto yn = number(yi);
    int c = 0;
    // Two numeric identifiers compare by value, so `rc.9` comes before `rc.10`; a numeric one
    // ranks below a textual one.
    if (xn && yn) c = three(*xn, *yn);
    else if (xn) c = -1;
    else if (yn) c = 1;
    else c = xi < yi ? -1 : xi > yi ? 1 : 0;
    if (c) return c;
    // The + 1 drops the dot too; the last identifier has none, which the min allows for.
    x.remove_prefix(std::min(x.size(), xi.size() + 1));
    y.remove_prefix(std::min(y.size(), yi.size() + 1));
  }
  // All shared identifiers were equal, so the longer list wins: `alpha` is below `alpha.1`.
  return x.empty() == y.empty() ? 0 : x.empty() ? -1 : 1;
}

bool is_newer(const SemVer& running, const SemVer& other) { return compare(other, running) > 0; }

}  // namespace zazuv::semver
