/*
 * Joins, cuts and re-cases short strings for paths, names and messages, without any state.
 */
#include "core/import/import_text.hpp"

#include <fmt/format.h>

namespace zazuv::import {

std::string join_rel(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return fmt::format("{}/{}", folder, name);
}

// Bytes outside A to Z stay as they are, so UTF-8 text isn't damaged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Empty text gives one empty piece, and "a//b" gives "a", "", "b". The pieces are views into text,
// which must outlive them.
std::vector<std::string_view> split_on(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string error_detail(const CoreError& e) {
  if (e.kind() == CoreError::Kind::Io) return e.io().text;
  return e.message();
}

}  // namespace zazuv::import
