/*
 * Writes front matter whose values survive a round trip through the YAML reader.
 * render_front_matter passes each present value to yaml_value, which tries it plain and falls back
 * to quotes.
 */
#include "core/research/front_matter_text.hpp"

#include <fmt/format.h>

#include "base/yaml/reader.hpp"

namespace zazuv::research {
namespace {

bool reads_back_plain(std::string_view value) {
  if (value.empty() || value.find_first_of("\n\r\t") != std::string_view::npos) return false;
  // A plain scalar loses white space at its ends, so such values need quotes.
  const std::string_view ws = " \f\v";
  if (ws.find(value.front()) != std::string_view::npos || ws.find(value.back()) != std::string_view::npos) return false;
  auto doc = yaml::parse(fmt::format("k: {}\n", value));
  if (!doc || doc->kind != yaml::Kind::Mapping || doc->entries.size() != 1) return false;
  const yaml::Value& v = doc->entries[0].value;
  // Both tests matter: "true" may not come back as a string, and "a # b" comes back as "a" because
  // the rest is a comment.
  return v.kind == yaml::Kind::String && v.text == value;
}

std::string json_quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += fmt::format("\\u{:04x}", b);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string yaml_value(std::string_view value) {
  return reads_back_plain(value) ? std::string(value) : json_quoted(value);
}

std::string render_front_matter(const std::vector<std::pair<std::string, std::optional<std::string>>>& fields) {
  std::string out = "---\n";
  for (const auto& [key, value] : fields) {
    // Keys go out as given, so they must be plain YAML already.
    if (value) out += fmt::format("{}: {}\n", key, yaml_value(*value));
  }
  out += "---\n";
  return out;
}

}  // namespace zazuv::research
