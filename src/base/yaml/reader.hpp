#pragma once
// Reads YAML text into a `yaml::Value` tree (YAML 1.2 core schema).
//
// Project folders come from elsewhere (shared drives, synchronisation
// services, other people), so the reader is bounded: a size cap, a nesting
// depth cap, a node budget and an alias budget (an "alias bomb" that expands
// a few lines into millions of nodes is refused). A mapping that repeats a
// key, at any level, is refused with the position of the second key. Keys
// must be scalars; they are compared by their text.

#include <cstddef>
#include <string_view>

#include "base/yaml/value.hpp"

namespace zazuv::yaml {

struct Limits {
  std::size_t max_bytes = 16u << 20;     // the text itself
  std::size_t max_depth = 64;            // nested sequences and mappings
  std::size_t max_nodes = 1'000'000;     // every node, aliases expanded
  std::size_t max_alias_nodes = 100'000; // nodes produced by aliases
  std::size_t max_alias_bytes = 16u << 20; // scalar bytes produced by aliases
};

// Reads one YAML document. An empty text (or one holding only comments)
// gives a null value; a text with more than one document is refused.
// Plain one-line-per-key mappings take a quick path that gives the same tree.
Expected<Value> parse(std::string_view text, const Limits& limits = {});
// Always the full reader (what the quick path is held to).
Expected<Value> parse_full(std::string_view text, const Limits& limits = {});

}  // namespace zazuv::yaml
