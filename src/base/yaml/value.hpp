#pragma once
// The YAML node as read: one tree per document, mappings in file order, each
// node with its position, and scalars with the text they were written as.
//
// Readers of records work on this tree, so that a field that wants a text can
// take a scalar's own text (`title: 1984` is the text "1984") and an error can
// name the line and column of the offending value. Loosely typed content that
// the program keeps and writes back is held as a `yaml::Generic` instead.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::yaml {

// A position in the source text; line and column both count from 1, the
// column in characters. A node built in code has line 0.
struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;
  bool operator==(const Mark&) const = default;
};

// What the reader says about a text it cannot read.
struct Error {
  std::string message;       // the problem, e.g. "duplicate key `title`"
  std::optional<Mark> at;    // where it was found, when known
  std::string context;       // the reader's context with its own position, or empty

  // "{message} at line {l} column {c}[, {context}]".
  std::string text() const;
};

template <typename T>
using Expected = std::expected<T, Error>;

Error error_at(std::string message, Mark at);

enum class Kind : std::uint8_t { Null, Bool, Int, Float, String, Sequence, Mapping };

// How a scalar was written. Collections use `Value::flow` instead.
enum class Style : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// A short name of a kind for messages: "null", "a boolean", "an integer",
// "a number", "a text", "a list", "a mapping".
std::string_view kind_name(Kind kind);

struct Entry;

struct Value {
  Kind kind = Kind::Null;
  // For every scalar (null, boolean, number, text): the text as written,
  // after quotes and escapes are undone. For a String it is the value.
  std::string text;
  Style style = Style::Plain;
  std::string tag;  // resolved tag as written ("tag:yaml.org,2002:str", "!x"), or empty
  Mark mark;        // where the node starts
  bool flow = false;  // a collection written in flow style ([..] / {..})
  bool boolean = false;
  double real = 0;
  std::vector<Value> items;    // Sequence
  std::vector<Entry> entries;  // Mapping, in file order; keys are scalars

  static Value null();
  static Value of_bool(bool b);
  static Value of_int(std::int64_t i);
  static Value of_uint(std::uint64_t u);
  static Value of_float(double d);
  static Value of_text(std::string s);
  // (No default arguments: they would need Entry complete here.)
  static Value sequence();
  static Value sequence(std::vector<Value> items);
  static Value mapping();
  static Value mapping(std::vector<Entry> entries);

  bool is_null() const { return kind == Kind::Null; }
  bool is_scalar() const { return kind != Kind::Sequence && kind != Kind::Mapping; }
  bool is_text() const { return kind == Kind::String; }
  bool is_mapping() const { return kind == Kind::Mapping; }
  bool is_sequence() const { return kind == Kind::Sequence; }

  // Integers: any value that fits in 64 bits, signed or unsigned.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  bool is_negative_int() const { return kind == Kind::Int && int_negative_; }

  // The entry with this key text in a mapping, or null when there is none
  // (or this is not a mapping).
  const Value* find(std::string_view key) const;
  // Appends an entry with a text key (for building documents to write).
  Value& add(std::string key, Value value);

  // Same content: kinds, values, texts of strings, items and entries in
  // order. Marks, styles, tags and the written text of non-strings are not
  // compared.
  bool operator==(const Value& o) const;

 private:
  std::uint64_t int_magnitude_ = 0;
  bool int_negative_ = false;
};

struct Entry {
  Value key;
  Value value;
};

}  // namespace zazuv::yaml
