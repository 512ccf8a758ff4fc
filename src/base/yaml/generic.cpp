/*
 * Builds loose values and converts them to and from the nodes that the YAML reader and writer use.
 * Both directions recurse through sequences and mappings and make new trees, leaving their input
 * as it was. Going to a loose value keeps only kinds, contents and key texts, so marks, tags and
 * styles do not survive a round trip. Integers have one stored form for each number, which
 * equality and the typed views rely on.
 */
#include "base/yaml/generic.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace zazuv::yaml {

Generic Generic::of_bool(bool b) {
  Generic g;
  g.v_ = b;
  return g;
}

Generic Generic::of_int(std::int64_t i) {
  Generic g;
  g.v_ = i;
  return g;
}

Generic Generic::of_uint(std::uint64_t u) {
  // Up to 2^63 - 1 the signed form is used, so the unsigned alternative holds only larger values.
  // Without this, 5 built by of_int and 5 built by of_uint would differ, as variants holding
  // different alternatives are never equal.
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return of_int(static_cast<std::int64_t>(u));
  }
  Generic g;
  g.v_ = u;
  return g;
}

Generic Generic::of_float(double d) {
  Generic g;
  g.v_ = d;
  return g;
}

Generic Generic::of_text(std::string s) {
  Generic g;
  g.v_ = std::move(s);
  return g;
}

Generic Generic::of_list(List items) {
  Generic g;
  g.v_ = std::move(items);
  return g;
}

Generic Generic::of_map(Map entries) {
  Generic g;
  g.v_ = std::move(entries);
  return g;
}

Kind Generic::kind() const {
  // The numbers are the positions of the alternatives in v_, so a change to their order must be
  // made here too. Both integer forms are one kind, and position 0 is null.
  switch (v_.index()) {
    case 1: return Kind::Bool;
    case 2:
    case 3: return Kind::Int;
    case 4: return Kind::Float;
    case 5: return Kind::String;
    case 6: return Kind::Sequence;
    case 7: return Kind::Mapping;
    default: return Kind::Null;
  }
}

std::optional<std::int64_t> Generic::as_i64() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  return std::nullopt;
}

std::optional<std::uint64_t> Generic::as_u64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  // Most non-negative integers are stored signed and are answered from there; a negative one has
  // no unsigned reading.
  if (const auto* i = std::get_if<std::int64_t>(&v_); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

const Generic* Generic::find(std::string_view key) const {
  const Map* m = as_map();
  if (!m) return nullptr;
  // The map compares std::string keys only, so the view has to be copied for the lookup.
  auto it = m->find(std::string(key));
  return it == m->end() ? nullptr : &it->second;
}

bool Generic::operator==(const Generic& o) const {
  const double* a = as_float();
  const double* b = o.as_float();
  // Floats inside lists and maps reach this line as well, since comparing v_ calls this operator
  // for each element. A float never equals an integer: 1.0 and 1 are different alternatives.
  if (a && b) return *a == *b || (std::isnan(*a) && std::isnan(*b));
  return v_ == o.v_;
}

Generic::Map to_generic_map(const std::vector<Entry>& entries) {
  Generic::Map m;
  // If two entries share a key text, the later one stays.
  for (const Entry& e : entries) m.insert_or_assign(e.key.text, to_generic(e.value));
  return m;
}

Generic to_generic(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return Generic();
    case Kind::Bool: return Generic::of_bool(v.boolean);
    case Kind::Int:
      if (auto i = v.as_i64()) return Generic::of_int(*i);
      // Reached only when the integer does not fit the signed type; the dereference relies on the
      // node then having an unsigned reading.
      return Generic::of_uint(*v.as_u64());
    case Kind::Float: return Generic::of_float(v.real);
    case Kind::String: return Generic::of_text(v.text);
    case Kind::Sequence: {
      Generic::List items;
      items.reserve(v.items.size());
      for (const Value& item : v.items) items.push_back(to_generic(item));
      return Generic::of_list(std::move(items));
    }
    case Kind::Mapping: return Generic::of_map(to_generic_map(v.entries));
  }
  return Generic();
}

Value to_value(const Generic& g) {
  switch (g.kind()) {
    case Kind::Null: return Value::null();
    case Kind::Bool: return Value::of_bool(*g.as_bool());
    case Kind::Int:
      if (auto i = g.as_i64()) return Value::of_int(*i);
      return Value::of_uint(*g.as_u64());
    case Kind::Float: return Value::of_float(*g.as_float());
    case Kind::String: return Value::of_text(*g.as_text());
    case Kind::Sequence: {
      Value s = Value::sequence();
      for (const Generic& item : *g.as_list()) s.items.push_back(to_value(item));
      return s;
    }
    case Kind::Mapping: {
      Value m = Value::mapping();
      // The map is walked in ascending key order, which is what puts the written keys in order.
      for (const auto& [k, item] : *g.as_map()) m.add(k, to_value(item));
      return m;
    }
  }
  return Value::null();
}

}  // namespace zazuv::yaml
