#pragma once
// The strict JSON parser (RFC 8259): one value, optional white space around
// it, UTF-8 text, no comments, no trailing commas, no byte-order mark.
// Bad input never crashes it: every fault is a ParseError with the line and
// column where reading stopped.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace zazuv::json {

struct ParseError {
  std::string message;  // e.g. "expected `,` or `]`"
  Pos pos;
  // "{message} at line {line} column {column}"
  std::string to_string() const;
  bool operator==(const ParseError&) const = default;
};

struct ParseOptions {
  // How many arrays and objects may nest. Files come from elsewhere and
  // the parser recurses, so this stays small.
  std::uint32_t max_depth = 128;
};

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options = {});

}  // namespace zazuv::json
