/*
 * Builds, queries and compares the nodes of a YAML tree. The factories set the kind and the fields
 * that kind needs, leaving style, tag and mark at their defaults for the caller to fill in.
 * Integers are held as a sign and a 64-bit magnitude, so one kind covers both the signed and
 * unsigned ranges, and the accessors give a native integer only when it fits.
 */
#include "base/yaml/value.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace zazuv::yaml {

std::string Error::text() const {
  std::string out = message;
  if (at) out += fmt::format(" at line {} column {}", at->line, at->column);
  if (!context.empty()) out += ", " + context;
  return out;
}

// The context stays empty, so text() ends after the position.
Error error_at(std::string message, Mark at) { return Error{std::move(message), at, {}}; }

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Int: return "an integer";
    case Kind::Float: return "a number";
    case Kind::String: return "a text";
    case Kind::Sequence: return "a list";
    case Kind::Mapping: return "a mapping";
  }
  return "a value";
}

Value Value::null() { return Value{}; }

Value Value::of_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  v.text = b ? "true" : "false";
  return v;
}

Value Value::of_int(std::int64_t i) {
  Value v;
  v.kind = Kind::Int;
  // Zero is never marked negative, so of_int(0) and of_uint(0) compare equal.
  v.int_negative_ = i < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN exact.
  v.int_magnitude_ = i < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  v.text = std::to_string(i);
  return v;
}

Value Value::of_uint(std::uint64_t u) {
  Value v;
  v.kind = Kind::Int;
  v.int_magnitude_ = u;
  v.text = std::to_string(u);
  return v;
}

// Leaves the text empty; parse_float fills in the written form afterwards.
Value Value::of_float(double d) {
  Value v;
  v.kind = Kind::Float;
  v.real = d;
  return v;
}

Value Value::of_text(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::sequence() { return sequence(std::vector<Value>{}); }
Value Value::mapping() { return mapping(std::vector<Entry>{}); }

Value Value::sequence(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Sequence;
  v.items = std::move(items);
  return v;
}

Value Value::mapping(std::vector<Entry> entries) {
  Value v;
  v.kind = Kind::Mapping;
  v.entries = std::move(entries);
  return v;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (kind != Kind::Int) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!int_negative_) {
    if (int_magnitude_ > max) return std::nullopt;
    return static_cast<std::int64_t>(int_magnitude_);
  }
  // The negative range reaches one further: magnitude 2^63 is the lowest int64, while the same
  // magnitude without a sign is refused above.
  if (int_magnitude_ > max + 1) return std::nullopt;
  return static_cast<std::int64_t>(std::uint64_t{0} - int_magnitude_);
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (kind != Kind::Int || int_negative_) return std::nullopt;
  return int_magnitude_;
}

// Scans in order and returns the first match by key text, so an integer key written 1 is found as
// "1". The pointer goes into entries and may dangle once an entry is added.
const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Mapping) return nullptr;
  for (const Entry& e : entries) {
    if (e.key.is_scalar() && e.key.text == key) return &e.value;
  }
  return nullptr;
}

// Neither checks for a repeated key nor changes the kind: call it on a mapping, since find ignores
// entries of other kinds. The returned reference may dangle after the next add.
Value& Value::add(std::string key, Value value) {
  entries.push_back(Entry{of_text(std::move(key)), std::move(value)});
  return entries.back().value;
}

bool Value::operator==(const Value& o) const {
  // Kinds are never converted, so integer 1 differs from float 1.0.
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Null: return true;
    case Kind::Bool: return boolean == o.boolean;
    case Kind::Int: return int_negative_ == o.int_negative_ && int_magnitude_ == o.int_magnitude_;
    // NaN counts as equal to NaN, so a tree holding one still equals its copy.
    case Kind::Float: return real == o.real || (std::isnan(real) && std::isnan(o.real));
    case Kind::String: return text == o.text;
    case Kind::Sequence: return items == o.items;
    case Kind::Mapping:
      if (entries.size() != o.entries.size()) return false;
      // Entries are compared by position, so the same keys in another order make the mappings
      // unequal.
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!(entries[i].key == o.entries[i].key) || !(entries[i].value == o.entries[i].value)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace zazuv::yaml
