/*
 * Gives a YAML value as trimmed text, so that missing, null, blank and unconvertible values all
 * read as none to the callers.
 */
#include "core/plot/yaml_text.hpp"

#include "base/unicode.hpp"
#include "core/codex/read_entry.hpp"

namespace zazuv::yaml_text {

std::optional<std::string> nonempty_text(const yaml::Generic* value) {
  if (!value || value->is_null()) return std::nullopt;
  auto text = codex::scalar_to_text(*value);
  if (!text) return std::nullopt;
  std::string t = unicode::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace zazuv::yaml_text
