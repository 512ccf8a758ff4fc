/*
 * Converts between the loose YAML value and JSON by walking the tree, one recursive call per
 * element, so the call depth follows the nesting. Writing streams straight into the Writer;
 * reading builds each list or map completely before assigning it to out. No JSON kind is refused.
 */
#include "base/json/generic_codec.hpp"

namespace zazuv::json {

void Codec<yaml::Generic>::write(Writer& w, const yaml::Generic& g) {
  // The kind decides which accessor may be dereferenced, so each case must use the one for its own
  // kind.
  switch (g.kind()) {
    case yaml::Kind::Null: w.null(); return;
    case yaml::Kind::Bool: w.boolean(*g.as_bool()); return;
    case yaml::Kind::Int:
      // Signed is tried first, unsigned covers what lies above its range: 9223372036854775808 is
      // one past the largest i64 and goes out through uinteger. An integer that fits neither is
      // written as null.
      if (auto i = g.as_i64()) {
        w.integer(*i);
      } else if (auto u = g.as_u64()) {
        w.uinteger(*u);
      } else {
        w.null();
      }
      return;
    case yaml::Kind::Float: w.number(*g.as_float()); return;
    case yaml::Kind::String: w.string(*g.as_text()); return;
    case yaml::Kind::Sequence:
      w.begin_array();
      for (const auto& e : *g.as_list()) write(w, e);
      w.end_array();
      return;
    case yaml::Kind::Mapping:
      w.begin_object();
      for (const auto& [k, e] : *g.as_map()) {
        w.key(k);
        write(w, e);
      }
      w.end_object();
      return;
  }
  w.null();
}

ReadStatus Codec<yaml::Generic>::read(const Value& v, yaml::Generic& out) {
  switch (v.type()) {
    case Type::Null: out = yaml::Generic(); return {};
    case Type::Bool: out = yaml::Generic::of_bool(v.as_bool()); return {};
    case Type::Number: {
      const Number& n = v.as_number();
      switch (n.kind()) {
        // The two integer kinds stay apart because neither 64-bit type can hold the other's whole
        // range.
        case Number::Kind::UInt: out = yaml::Generic::of_uint(n.as_uint()); return {};
        case Number::Kind::Int: out = yaml::Generic::of_int(n.as_int()); return {};
        case Number::Kind::Float: out = yaml::Generic::of_float(n.as_double()); return {};
      }
      return {};
    }
    case Type::String: out = yaml::Generic::of_text(v.as_string()); return {};
    case Type::Array: {
      yaml::Generic::List items;
      items.reserve(v.as_array().size());
      for (const auto& e : v.as_array()) {
        yaml::Generic item;
        auto st = read(e, item);
        if (!st) return st;
        items.push_back(std::move(item));
      }
      out = yaml::Generic::of_list(std::move(items));
      return {};
    }
    case Type::Object: {
      yaml::Generic::Map map;
      for (const auto& m : v.as_object()) {
        yaml::Generic item;
        auto st = read(m.value, item);
        if (!st) return st;
        // The later of two equal keys wins, but both values are read.
        map.insert_or_assign(m.key, std::move(item));
      }
      out = yaml::Generic::of_map(std::move(map));
      return {};
    }
  }
  return {};
}

}  // namespace zazuv::json
