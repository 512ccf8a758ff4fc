/*
 * Builds the texts of reader failures. A reader describes what it found with unexpected, floating
 * or integer, and hands that to invalid_type or invalid_value as the found part. The finished
 * message travels in a ReadError, and with_position adds the place for errors that have one. The
 * functions keep no state between calls.
 */
#include "base/json/read_error.hpp"

#include <fmt/format.h>

#include "base/clip_text.hpp"
#include "base/json/writer.hpp"

namespace zazuv::json {

std::string ReadError::with_position() const {
  // Parsed text counts lines from 1, which leaves 0 free to mark a missing position.
  if (pos.line == 0) return message;
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

namespace msg {
namespace {

// The found text in double quotes, with quotes, backslashes and control
// characters escaped so that the message stays on one line, and bounded:
// it is what a request or a file gave.
std::string quoted_text(std::string_view found) {
  // Clipped before escaping, so the cut cannot split an escape; the result may therefore be longer
  // than the clipped text.
  const std::string s = util::clip_text(found);
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 on are not mistaken for control characters and UTF-8 text passes
  // unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string floating(double d) {
  std::string n;
  append_number(n, d);
  return fmt::format("floating point `{}`", n);
}
std::string integer(std::uint64_t u) { return fmt::format("integer `{}`", u); }
std::string integer(std::int64_t i) { return fmt::format("integer `{}`", i); }

// Scalars show their value, but arrays and objects give only their kind, which keeps the message
// short whatever they hold.
std::string unexpected(const Value& v) {
  switch (v.type()) {
    case Type::Null: return "null";
    case Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Number: {
      const Number& n = v.as_number();
      switch (n.kind()) {
        case Number::Kind::UInt: return integer(n.as_uint());
        case Number::Kind::Int: return integer(n.as_int());
        case Number::Kind::Float: return floating(n.as_double());
      }
      return "number";
    }
    case Type::String: return "string " + quoted_text(v.as_string());
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  std::string expected;
  // Handled apart, since the list form would end in a bare "one of ".
  if (names.empty()) {
    expected = "there are no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", util::clip_text(found), expected);
}

std::string invalid_length(std::size_t found, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", found, expected);
}

// Serves as the expected part of invalid_length, as in "invalid length 1, expected struct Counts
// with 2 elements".
std::string struct_with(std::string_view struct_text, std::size_t fields) {
  return fmt::format("{} with {} element{}", struct_text, fields, fields == 1 ? "" : "s");
}

}  // namespace msg
}  // namespace zazuv::json
