#pragma once
// The `patch` argument of `doc_set_meta`.
//
// Keys that can be cleared keep three states: missing (leave the value),
// null (clear it), or a value (set it). For `keywords` and `meta` null
// means the same as a missing key. Every key may be missing, also at the end
// of the array form.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/generic_codec.hpp"
#include "base/json/record.hpp"
#include "base/yaml/generic.hpp"

namespace zazuv {

struct MetaPatch {
  json::Tristate<std::string> label;
  json::Tristate<std::string> status;
  json::Tristate<std::string> synopsis;
  std::optional<std::vector<std::string>> keywords;
  json::Tristate<std::uint32_t> target;
  std::optional<yaml::Generic::Map> meta;
  json::Tristate<bool> compile;
  bool operator==(const MetaPatch&) const = default;
};

constexpr auto json_record(std::type_identity<MetaPatch>) {
  return json::record<MetaPatch>(
      "MetaPatch", json::field("label", &MetaPatch::label), json::field("status", &MetaPatch::status),
      json::field("synopsis", &MetaPatch::synopsis), json::field("keywords", &MetaPatch::keywords).defaulted(),
      json::field("target", &MetaPatch::target), json::field("meta", &MetaPatch::meta).defaulted(),
      json::field("compile", &MetaPatch::compile));
}

}  // namespace zazuv
