#include "core/export/link_scheme.hpp"

#include <string>

namespace zazuv::export_ {

bool is_script_url(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = url.substr(0, colon);
  // Control characters and blanks around or inside the scheme are ignored
  // by browsers, so they cannot hide it either.
  std::string s;
  for (char c : scheme) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20) continue;
    s.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return s == "javascript" || s == "vbscript" || s == "data";
}

bool has_scheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  // One letter before the colon is a drive ("C:/book"), not a scheme.
  if (colon == std::string_view::npos || colon < 2) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(url[0])) return false;
  for (char c : url.substr(1, colon - 1))
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  std::string lower;
  for (char c : url.substr(0, colon)) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return lower != "file";
}

}  // namespace zazuv::export_
