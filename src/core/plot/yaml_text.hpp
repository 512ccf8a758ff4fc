#pragma once
// Small readers of loose YAML values as text, shared by the readers of the
// sections of zazuv.yaml.

#include <optional>
#include <string>
#include <string_view>

#include "base/yaml/generic.hpp"

namespace zazuv::yaml_text {

// Trimmed of Unicode white space at both ends.
std::string trim(std::string_view text);
// The trimmed text of a string, number or boolean, when it is not empty.
std::optional<std::string> nonempty_text(const yaml::Generic* value);
// A value's text trimmed, lines joined with single blanks; none when empty.
std::optional<std::string> read_one_line(const yaml::Generic* value);

}  // namespace zazuv::yaml_text
