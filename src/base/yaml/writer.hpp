#pragma once
// Writes YAML text that the reader reads back to the same value.
//
// Texts are written plain when the plain form reads back as the same text
// under the core schema, else single-quoted; a text holding an apostrophe, a
// line break, a tab or a character that cannot stand unescaped is written
// double-quoted with escapes, so every scalar stays on one line.
//
// Documents are written in block style, two blanks per level: mappings as
// "key: value" lines, a list of scalars (and an empty list or mapping) in
// flow style on its key's line ("keywords: [a, b]", "labels: []"), any other
// list as "- " items indented under its key.

#include <string>
#include <string_view>

#include "base/yaml/value.hpp"

namespace zazuv::yaml {

// Where a scalar stands: in block context, or inside [..] or {..}, where
// ",", "[", "]", "{", "}" end a plain scalar.
enum class Context { Block, Flow };

// True when `text` written plain reads back as the same text.
bool plain_ok(std::string_view text, Context ctx);

// A text as a one-line scalar.
std::string write_text(std::string_view text, Context ctx = Context::Block);
std::string write_single_quoted(std::string_view text);  // only for texts `plain_ok` or printable on one line
std::string write_double_quoted(std::string_view text);

// Any scalar (null, boolean, number, text) as a one-line scalar.
std::string write_scalar(const Value& v, Context ctx = Context::Block);

// A value in flow style on one line: "[a, b]", "{a: 1, b: [x]}".
std::string write_flow(const Value& v);

// A whole document in block style, ending with a line feed.
std::string write_document(const Value& v);

// The document of a mapping with the single entry key: value, ending with a
// line feed (a one-line "key: value" whenever the value allows it).
std::string write_entry(std::string_view key, const Value& value);

// "key: " and the value in flow style, on one line without a line feed
// ("aliases: [Bob, {text: Rob, case: sensitive}]").
std::string write_flow_entry(std::string_view key, const Value& value);

}  // namespace zazuv::yaml
