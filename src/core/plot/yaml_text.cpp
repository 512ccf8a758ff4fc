#include "core/plot/yaml_text.hpp"

#include "base/unicode.hpp"
#include "core/codex/read_entry.hpp"

namespace zazuv::yaml_text {

std::string trim(std::string_view text) {
  std::u32string chars = unicode::to_utf32(text);
  size_t b = 0, e = chars.size();
  while (b < e && unicode::is_white_space(chars[b])) ++b;
  while (e > b && unicode::is_white_space(chars[e - 1])) --e;
  return unicode::to_utf8(std::u32string_view(chars).substr(b, e - b));
}

std::optional<std::string> nonempty_text(const yaml::Generic* value) {
  if (!value || value->is_null()) return std::nullopt;
  auto text = codex::scalar_to_text(*value);
  if (!text) return std::nullopt;
  std::string t = trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> read_one_line(const yaml::Generic* value) {
  auto text = nonempty_text(value);
  if (!text) return std::nullopt;
  if (text->find_first_of("\r\n") == std::string::npos) return text;
  std::string joined;
  size_t start = 0;
  while (start <= text->size()) {
    size_t end = text->find_first_of("\r\n", start);
    if (end == std::string::npos) end = text->size();
    std::string line = trim(std::string_view(*text).substr(start, end - start));
    if (!line.empty()) {
      if (!joined.empty()) joined += ' ';
      joined += line;
    }
    start = end + 1;
  }
  return joined;
}

}  // namespace zazuv::yaml_text
