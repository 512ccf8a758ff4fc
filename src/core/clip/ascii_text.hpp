/*
 * Locale-independent tests and folding on single characters: bytes above 0x7F match none of the
 * classes and pass through lower unchanged, so multi-byte UTF-8 sequences stay intact.
 */
#pragma once
// The ASCII character tests and case folding that HTML and addresses use.

#include <string>
#include <string_view>

namespace zazuv::clip::ascii {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}
// The result views the caller's characters and must not outlive them; a text of blanks alone gives
// an empty view.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace zazuv::clip::ascii
