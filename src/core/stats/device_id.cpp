#include "core/stats/device_id.hpp"

#include "base/unicode.hpp"

namespace zazuv::stats {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string_view trim_unicode_space(std::string_view s) {
  // ASCII white space only needs handling here: other white space folds to
  // "-" below and is trimmed as a trailing or leading dash anyway.
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

void trim_trailing_dashes(std::string& s) {
  while (!s.empty() && s.back() == '-') s.pop_back();
}

}  // namespace

bool is_valid_device_id(std::string_view text) {
  if (text.empty() || text.size() > 40) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string make_device_id(std::string_view computer_name, std::string_view suffix) {
  const std::string lowered = unicode::to_lower(trim_unicode_space(computer_name));
  std::string stem;
  // Every byte that is not an ASCII letter or digit belongs to a character
  // that becomes one "-"; the bytes of one multi-byte character collapse with
  // the rule that never puts two dashes in a row.
  for (char c : lowered) {
    if (is_ascii_alnum(c)) {
      stem += c;
    } else if (!stem.empty() && stem.back() != '-') {
      stem += '-';
    }
  }
  trim_trailing_dashes(stem);
  if (stem.size() > 24) stem.resize(24);
  trim_trailing_dashes(stem);
  if (stem.empty()) stem = "device";
  return stem + "-" + std::string(suffix);
}

}  // namespace zazuv::stats
