/*
 * Filters a text down to plain ASCII characters in one pass, stopping at a cap.
 */
#include "base/ascii_label.hpp"

namespace zazuv::git {

namespace {
constexpr std::size_t kMaxLabel = 32;

// Spelled-out ranges ignore the locale and reject every byte of a non-ASCII UTF-8 character.
bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
}  // namespace

std::string ascii_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() == kMaxLabel) break;
    if (is_label_char(c)) out += c;
  }
  if (out.empty()) out = "x";
  return out;
}

}  // namespace zazuv::git
