#pragma once
// JSON for the loose YAML value: front-matter `meta` mappings and other
// content whose shape the program does not fix travel to the interface as
// the JSON value they are, and come back from it the same way. Mappings are
// written in their own (ascending key) order.

#include "base/json/codec.hpp"
#include "base/yaml/generic.hpp"

namespace zazuv::json {

template <>
struct Codec<yaml::Generic> {
  static void write(Writer& w, const yaml::Generic& g);
  // Any JSON value reads; within an object a key given twice keeps the later
  // value, as in a map.
  static ReadStatus read(const Value& v, yaml::Generic& out);
};

}  // namespace zazuv::json
