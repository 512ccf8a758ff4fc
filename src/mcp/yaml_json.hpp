#pragma once
// A YAML node as read, in its JSON form: mappings keep their keys (as
// written, in file order), scalars their resolved kinds.

#include "base/json/value.hpp"
#include "base/yaml/value.hpp"

namespace zazuv::yaml_json {

// A number that is not finite becomes null.
json::Value to_json(const yaml::Value& v);

}  // namespace zazuv::yaml_json
