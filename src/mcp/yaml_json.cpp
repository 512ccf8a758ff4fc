/*
 * Rebuilds a parsed YAML tree as a JSON tree by recursion, one call per node, so the nesting depth
 * of the document is the depth of the calls.
 */
#include "mcp/yaml_json.hpp"

#include <cmath>

namespace zazuv::yaml_json {

json::Value to_json(const yaml::Value& v) {
  switch (v.kind) {
    case yaml::Kind::Null: return json::Value(nullptr);
    case yaml::Kind::Bool: return json::Value(v.boolean);
    case yaml::Kind::Int:
      // Unsigned is tried first, so the signed form serves the integers that as_u64 refuses; one
      // that neither takes becomes null.
      if (auto u = v.as_u64()) return json::Value(json::Number::uint(*u));
      if (auto i = v.as_i64()) return json::Value(json::Number::sint(*i));
      return json::Value(nullptr);
    case yaml::Kind::Float: return std::isfinite(v.real) ? json::Value(v.real) : json::Value(nullptr);
    case yaml::Kind::String: return json::Value(v.text);
    case yaml::Kind::Sequence: {
      json::Value out = json::Value::array();
      for (const auto& item : v.items) out.push_back(to_json(item));
      return out;
    }
    case yaml::Kind::Mapping: {
      json::Value out = json::Value::object();
      for (const auto& e : v.entries) out.add(e.key.text, to_json(e.value));
      return out;
    }
  }
  return json::Value(nullptr);
}

}  // namespace zazuv::yaml_json
