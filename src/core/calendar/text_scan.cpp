/*
 * Provides the trimming, splitting and digit reading that the stored date parsers are built from.
 * The views returned point into the caller's text and hold no copy, so that text must outlive
 * them.
 */
#include "core/calendar/text_scan.hpp"

namespace zazuv::calendar {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view trim_front(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_back(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) { return trim_back(trim_front(s)); }

bool consume(std::string_view& s, std::string_view prefix) {
  // On a mismatch `s` is left untouched, so callers can try several prefixes in turn.
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// Empty parts are kept: "1850-" gives "1850" and "", and empty text gives one empty part.
std::vector<std::string_view> split_all(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::optional<std::uint64_t> read_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    // Each step computes v * 10 + digit, so "185" goes 1, 18, 185. A run that outgrows 64 bits is
    // refused, not wrapped.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

std::optional<std::uint32_t> read_two_digits(std::string_view s) {
  if (s.size() != 2) return std::nullopt;
  auto v = read_digits(s);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace zazuv::calendar
