/*
 * Compares, searches, extends and sorts JSON values held as a variant. Objects are plain vectors
 * of members, so lookup is linear and repeated keys can coexist.
 */
#include "base/json/value.hpp"

#include <algorithm>

namespace zazuv::json {

bool Number::operator==(const Number& o) const {
  // Kinds must match before the union is read, so the integer 1 and the double 1.0 are unequal.
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::UInt: return u_ == o.u_;
    case Kind::Int: return i_ == o.i_;
    case Kind::Float: return d_ == o.d_;
  }
  return false;
}

std::string_view type_name(Type t) {
  switch (t) {
    case Type::Null: return "null";
    case Type::Bool: return "boolean";
    case Type::Number: return "number";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  return "value";
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

Value& Value::add(std::string key, Value v) {
  auto& members = as_object();
  // No check for an existing key: find keeps returning the earlier member. The returned reference
  // lasts only until the vector next reallocates.
  members.push_back(Member{std::move(key), std::move(v), {}});
  return members.back().value;
}

Value& Value::push_back(Value v) {
  auto& items = as_array();
  items.push_back(std::move(v));
  return items.back();
}

bool Value::operator==(const Value& o) const { return data_ == o.data_; }

Value sorted_keys(Value v) {
  if (v.is_array()) {
    for (auto& e : v.as_array()) e = sorted_keys(std::move(e));
  } else if (v.is_object()) {
    auto& members = v.as_object();
    for (auto& m : members) m.value = sorted_keys(std::move(m.value));
    // {"b":1,"a":2,"b":3} becomes a:2, b:1, b:3, so find("b") still gives 1.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& x, const Member& y) { return x.key < y.key; });
  }
  return v;
}

}  // namespace zazuv::json
