#pragma once
// Small readers of loose YAML values as text, shared by the readers of the
// plot settings in zazuv.yaml.

#include <optional>
#include <string>

#include "base/yaml/generic.hpp"

namespace zazuv::yaml_text {

// The text of a string, number or boolean, trimmed of Unicode white space
// at both ends, when it is not empty.
std::optional<std::string> nonempty_text(const yaml::Generic* value);

}  // namespace zazuv::yaml_text
