#pragma once
// The failures of record readers and their fixed texts. The wording of
// each template is part of the interface: the web interface and stored
// files show them unchanged.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace zazuv::json {

struct ReadError {
  std::string message;
  Pos pos;  // where the reader stopped; {0, 0} when the value has no position
  // For files: "{message} at line {line} column {column}" (the plain message
  // when there is no position).
  std::string with_position() const;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;
using ReadStatus = std::expected<void, ReadError>;

inline std::unexpected<ReadError> read_fail(std::string message, Pos pos) {
  return std::unexpected(ReadError{std::move(message), pos});
}

namespace msg {

// What a value is, for "invalid type" messages: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const Value& v);
std::string floating(double d);   // "floating point `1.0`"
std::string integer(std::uint64_t u);
std::string integer(std::int64_t i);

std::string missing_field(std::string_view key);       // "missing field `key`"
std::string duplicate_field(std::string_view key);     // "duplicate field `key`"
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
// "unknown variant `v`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`"
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);
std::string invalid_length(std::size_t found, std::string_view expected);
// "struct Counts with 2 elements" ("element" for one)
std::string struct_with(std::string_view struct_text, std::size_t fields);
inline constexpr std::string_view kFewerElements = "fewer elements in array";

}  // namespace msg
}  // namespace zazuv::json
