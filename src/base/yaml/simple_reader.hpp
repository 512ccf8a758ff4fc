#pragma once
// A quick reader for the plainest YAML: a block mapping of one line per key,
// each value a one-line scalar (plain, single- or double-quoted) or a flow
// list of such scalars ("key: [a, 'b']"). That is what nearly every front
// matter and folder file holds, and reading it this way costs a fraction of
// the full reader.
//
// It gives exactly the tree the full reader gives (kinds, texts, styles,
// positions, flow marks) or nothing at all: anything else — comments,
// indented lines, nested or multi-line values, tags, anchors, a repeated key,
// an empty value, a tab or a character the full reader treats specially — is
// left to the full reader, which also owns every error message.

#include <optional>
#include <string>
#include <string_view>

#include "base/yaml/reader.hpp"
#include "base/yaml/value.hpp"

namespace zazuv::yaml {

std::optional<Value> read_simple(std::string_view text, const Limits& limits);

// Where two trees first differ in any field (kind, texts, style, tag,
// position, flow mark, value), as "root.key[2]: mark 1:5 / 1:7 differs";
// empty when they are the same. What the quick reader is held to.
std::string first_difference(const Value& a, const Value& b);

}  // namespace zazuv::yaml
