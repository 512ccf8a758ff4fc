#pragma once
// Loose YAML values in their JSON form, for replies and messages.

#include <string>

#include "base/json/value.hpp"
#include "base/yaml/generic.hpp"

namespace zazuv::generic_json {

// Mappings keep their (sorted) key order; a number that is not finite is null.
json::Value to_json(const yaml::Generic& value);
// Compact JSON text of the value.
std::string write(const yaml::Generic& value);

}  // namespace zazuv::generic_json
