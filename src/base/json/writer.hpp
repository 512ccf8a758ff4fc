#pragma once
// The streaming JSON writer: a reply is written in one pass into one
// growing buffer, without building a Value first.
//
//   json::Writer w;
//   w.begin_object();
//   w.key("words"); w.uinteger(12);
//   w.key("ratio"); w.number(1.0);     // "1.0": a number keeps its fraction
//   w.end_object();
//   std::string text = w.take();       // {"words":12,"ratio":1.0}
//
// The compact layout has no white space; the indented layout puts every
// member and element on its own line, two blanks per level, ": " after a
// key, empty containers as "{}" / "[]", and no line break after the last
// bracket. The writer trusts its caller for the nesting (a key inside an
// object, one value per key); misuse is a programming error.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace zazuv::json {

enum class Layout : std::uint8_t { Compact, Indented };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void string(std::string_view s);
  void integer(std::int64_t v);
  void uinteger(std::uint64_t v);
  // Shortest text that reads back to the same double; a whole number keeps
  // ".0"; NaN and the infinities are written as null.
  void number(double v);
  void value(const Value& v);
  // Inserts already-encoded JSON text as one value; the caller vouches for it.
  void raw(std::string_view json_text);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  Layout layout() const { return layout_; }

 private:
  void before_value();
  void open(char c);
  void close(char c);
  void newline_indent(std::size_t level);

  struct Frame {
    bool empty = true;
  };
  Layout layout_;
  std::string out_;
  std::vector<Frame> stack_;
  bool after_key_ = false;
};

// The texts on their own.
void append_string(std::string& out, std::string_view s);
void append_number(std::string& out, double v);

// A whole value as text.
std::string write(const Value& v, Layout layout = Layout::Compact);

}  // namespace zazuv::json
