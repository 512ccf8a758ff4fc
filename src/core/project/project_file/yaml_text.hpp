#pragma once
// Small readers of loose YAML values shared by the project-store readers.

#include <optional>
#include <string>
#include <string_view>

#include "base/yaml/generic.hpp"

namespace zazuv {

namespace yaml {

// The entry of a mapping value; none when the value is not a mapping or
// lacks the key.
const Generic* map_get(const Generic& value, std::string_view key);
// codex::scalar_to_text trimmed of Unicode white space; none when empty.
std::optional<std::string> nonempty_text(const Generic& value);
std::optional<std::string> nonempty_text(const Generic* value);  // none for no value
std::optional<std::string> get_nonempty_text(const Generic& mapping, std::string_view key);
// A one-line text for showing a metadata value: texts trimmed, lists joined
// with "; ", other values in compact JSON with white space collapsed.
std::optional<std::string> display_text(const Generic& value);

}  // namespace yaml

namespace codex {
// The one text form of a scalar read from YAML: a boolean as "true"/"false",
// a number in its shortest decimal form (no exponent; whole numbers without
// a fraction), a text as it is; none for null, lists and mappings. Not
// trimmed.
std::optional<std::string> scalar_to_text(const yaml::Generic& value);
}  // namespace codex

namespace format {
// The text form of a scalar, not trimmed but kept to one line: the pieces
// between CR and LF characters trimmed and joined with single blanks. None
// when nothing but white space is left.
std::optional<std::string> read_one_line(const yaml::Generic& value);
}  // namespace format

}  // namespace zazuv
