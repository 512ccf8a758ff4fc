#pragma once
// What the import tests share: drawn ids masked so written files can be
// compared byte for byte.

#include <map>
#include <regex>
#include <string>

namespace zazuv::testing {

inline const std::regex& drawn_id() {
  static const std::regex id(R"(\b[a-hjkmnp-tv-z][0-9a-hjkmnp-tv-z]{7}\b)");
  return id;
}

inline std::string mask_ids(const std::string& text) { return std::regex_replace(text, drawn_id(), "<id>"); }

// Drawn ids replaced by "<idN>", numbered in order of first appearance.
inline std::string number_ids(const std::string& text, std::map<std::string, std::string>& seen) {
  std::string out;
  std::size_t at = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), drawn_id()); it != std::sregex_iterator(); ++it) {
    out += text.substr(at, static_cast<std::size_t>(it->position()) - at);
    auto [entry, fresh] = seen.emplace(it->str(), "<id" + std::to_string(seen.size() + 1) + ">");
    out += entry->second;
    at = static_cast<std::size_t>(it->position() + it->length());
  }
  return out + text.substr(at);
}

}  // namespace zazuv::testing
