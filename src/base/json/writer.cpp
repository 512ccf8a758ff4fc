/*
 * Turns a sequence of calls, or a whole Value tree, into JSON text appended to one string. Each
 * value and key first passes through before_value, which places commas and line breaks from two
 * pieces of state: a stack with one frame per open container, and a flag set between a key and its
 * value. Strings and doubles are formatted by free functions that know nothing of this state, so
 * they also work on any other string.
 */
#include "base/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zazuv::json {

void Writer::newline_indent(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
}

// A value right after its key needs no separator, because key() already wrote the comma and the
// colon; the flag is used up here. Otherwise the enclosing frame decides: its first entry gets no
// comma, later ones do.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no frame, so nothing precedes it.
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (!f.empty) out_ += ',';
  f.empty = false;
  if (layout_ == Layout::Indented) newline_indent(stack_.size());
}

void Writer::open(char c) {
  // Must run before the push: the comma belongs to the enclosing container, not to the one being
  // opened.
  before_value();
  out_ += c;
  stack_.push_back({});
}

void Writer::close(char c) {
  // Needs an open container. The flag is read before the pop destroys the frame, and the pop comes
  // before the indent so that the bracket lines up with the line that opened the container.
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (layout_ == Layout::Indented && !empty) newline_indent(stack_.size());
  out_ += c;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view k) {
  before_value();
  append_string(out_, k);
  out_ += ':';
  if (layout_ == Layout::Indented) out_ += ' ';
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void Writer::integer(std::int64_t v) {
  before_value();
  // Room enough: the longest 64-bit integer text takes 20 characters, sign included.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::uinteger(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::number(double v) {
  before_value();
  append_number(out_, v);
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Type::Null: null(); return;
    case Type::Bool: boolean(v.as_bool()); return;
    case Type::Number: {
      const Number& n = v.as_number();
      switch (n.kind()) {
        case Number::Kind::UInt: uinteger(n.as_uint()); return;
        case Number::Kind::Int: integer(n.as_int()); return;
        case Number::Kind::Float: number(n.as_double()); return;
      }
      return;
    }
    case Type::String: string(v.as_string()); return;
    case Type::Array:
      begin_array();
      // Recurses once per nesting level, so stack use grows with the depth of the value.
      for (const auto& e : v.as_array()) value(e);
      end_array();
      return;
    case Type::Object:
      begin_object();
      for (const auto& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      return;
  }
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (which is >= 0x80), or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // fails here.
  auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to 0, as do stray
  // continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    // After 0xED, a second byte above 0x9F would encode a surrogate (U+D800 to U+DFFF).
    if (c == 0xED && b(1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    // Anything higher would exceed U+10FFFF.
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  if (i == s.size()) {
    // Nothing to escape (keys, ids, most titles and paths): one append.
    const std::size_t at = out.size();
    out.resize(at + s.size() + 2);
    char* p = out.data() + at;
    p[0] = '"';
    if (!s.empty()) std::memcpy(p + 1, s.data(), s.size());
    p[s.size() + 1] = '"';
    return;
  }
  out += '"';
  out.append(s.data(), i);
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Text from files or the system may hold bytes that are no UTF-8;
      // they become U+FFFD so that the output stays valid JSON.
      std::size_t n = utf8_length(s, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        // Only one byte is skipped, so a truncated E2 82 yields two replacement characters and a
        // valid byte after a bad one is kept.
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out += '"';
}

void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form
  // ("d.ddde±x"); they are then laid out in plain decimal for magnitudes from
  // 1e-5 up to below 1e16, and with an exponent ("1e16", "1.5e-7") beyond.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t p = 0;
  if (sci[0] == '-') {
    out += '-';
    p = 1;
  }
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (std::size_t k = p; k < e_at; ++k)
    if (sci[k] != '.') digits += sci[k];
  int exp = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  // value = 0.DIGITS * 10^kk
  const int n = static_cast<int>(digits.size());
  // 1.5 gives digits "15", exp 0 and kk 1: the point goes after the first digit. 100.0 gives "1"
  // and kk 3, so two zeros and ".0" follow. 0.00015 gives "15" and kk -3, hence "0." and three
  // zeros before the digits.
  const int kk = exp + 1;
  if (kk > 0 && kk <= 16) {
    if (n <= kk) {
      out += digits;
      out.append(static_cast<std::size_t>(kk - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(kk));
      out += '.';
      out.append(digits, static_cast<std::size_t>(kk));
    }
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    // Printing the parsed exponent drops the plus sign and zero padding of to_chars: "1e+16" comes
    // out as "1e16".
    out += std::to_string(exp);
  }
}

std::string write(const Value& v, Layout layout) {
  Writer w(layout);
  w.value(v);
  return w.take();
}

}  // namespace zazuv::json
