#pragma once
// The loosely typed YAML value that the program keeps for content whose
// shape it does not fix (unknown keys of a record, a document's `meta`, the
// sections of `zazuv.yaml` that other parts of the program read).
//
// A mapping keeps its keys in ascending byte order, whatever order the file
// had, so a mapping written back comes out in key order. Anchors, aliases,
// tags, comments and scalar styles are not part of it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/yaml/value.hpp"

namespace zazuv::yaml {

class Generic {
 public:
  using List = std::vector<Generic>;
  using Map = std::map<std::string, Generic>;

  Generic() = default;  // null
  static Generic of_bool(bool b);
  static Generic of_int(std::int64_t i);
  static Generic of_uint(std::uint64_t u);  // stored as a signed integer when it fits
  static Generic of_float(double d);
  static Generic of_text(std::string s);
  static Generic of_list(List items = {});
  static Generic of_map(Map entries = {});

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }

  // Typed views; null when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  const double* as_float() const { return std::get_if<double>(&v_); }
  const std::string* as_text() const { return std::get_if<std::string>(&v_); }
  const List* as_list() const { return std::get_if<List>(&v_); }
  const Map* as_map() const { return std::get_if<Map>(&v_); }
  List* as_list() { return std::get_if<List>(&v_); }
  Map* as_map() { return std::get_if<Map>(&v_); }

  // The entry of a mapping, or null.
  const Generic* find(std::string_view key) const;

  // Equal values; a NaN equals a NaN, so a value read twice compares equal.
  bool operator==(const Generic& o) const;

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, List, Map> v_;
};

// A node read from YAML as a loose value; a mapping key becomes its text as
// written (`1: x` has the key "1").
Generic to_generic(const Value& v);
Generic::Map to_generic_map(const std::vector<Entry>& entries);

// A loose value as a node to write; mappings come out in key order.
Value to_value(const Generic& g);

}  // namespace zazuv::yaml
