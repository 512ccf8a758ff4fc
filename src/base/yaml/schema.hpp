#pragma once
// The YAML 1.2 core schema: what an untagged plain scalar means.
//
// null: "", "~", "null", "Null", "NULL"; booleans: true/True/TRUE and
// false/False/FALSE only (so `yes`, `no`, `on`, `off` stay texts); integers:
// decimal with an optional sign, "0x" hexadecimal, "0o" octal; floats:
// decimal fractions and exponents, ".inf" with an optional sign, ".nan".
//
// Two departures keep a writer's text intact: a run of digits with a leading
// zero ("007") is a text, not 7, and an integer too large for 64 bits is read
// as a float only when written in decimal (a hexadecimal or octal one stays a
// text).

#include <string_view>

#include "base/yaml/value.hpp"

namespace zazuv::yaml {

// The value of an untagged plain scalar, with `text` set to the scalar.
Value resolve_plain(std::string_view text);

// The kind the core schema gives an untagged plain scalar.
Kind plain_kind(std::string_view text);

// Strict readers for explicitly tagged scalars (`!!int 0x1F`, `!!bool true`);
// none when the text is not of that kind.
std::optional<Value> parse_null(std::string_view text);
std::optional<Value> parse_bool(std::string_view text);
std::optional<Value> parse_int(std::string_view text);
std::optional<Value> parse_float(std::string_view text);

}  // namespace zazuv::yaml
