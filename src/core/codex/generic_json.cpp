/*
 * Turns a loose YAML value into a JSON value, recursing through lists and maps, and writes it as
 * JSON text. to_json tries one type after another, and a value that fits none of them becomes JSON
 * null.
 */
#include "core/codex/generic_json.hpp"

#include <cmath>

#include "base/json/writer.hpp"

namespace zazuv::generic_json {

json::Value to_json(const yaml::Generic& value) {
  if (const bool* b = value.as_bool()) return json::Value(*b);
  if (auto i = value.as_i64()) return json::Value(json::Number::sint(*i));
  if (auto u = value.as_u64()) return json::Value(json::Number::uint(*u));
  // JSON has no number for infinity or NaN, so both become null.
  if (const double* d = value.as_float()) return std::isfinite(*d) ? json::Value(*d) : json::Value(nullptr);
  if (const std::string* s = value.as_text()) return json::Value(*s);
  if (const auto* list = value.as_list()) {
    json::Value out = json::Value::array();
    for (const auto& item : *list) out.push_back(to_json(item));
    return out;
  }
  if (const auto* map = value.as_map()) {
    json::Value out = json::Value::object();
    for (const auto& [k, v] : *map) out.add(k, to_json(v));
    return out;
  }
  return json::Value(nullptr);
}

std::string write(const yaml::Generic& value) { return json::write(to_json(value)); }

}  // namespace zazuv::generic_json
