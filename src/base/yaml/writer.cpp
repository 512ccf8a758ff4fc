#include "base/yaml/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/yaml/schema.hpp"

namespace zazuv::yaml {
namespace {

// The reader refuses an implicit key longer than 1024 characters; past this
// many bytes a key is written with the explicit "? " indicator.
constexpr std::size_t kLongKey = 1000;

// Decodes one UTF-8 character at `i`; none for a malformed sequence.
std::optional<char32_t> decode(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) return std::nullopt;
  char32_t c = b0 & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  i += len;
  return c;
}

// Characters that may stand unescaped in a plain or single-quoted scalar on
// one line: printable, not a line break (YAML counts NEL, LS and PS as
// breaks), not a byte-order mark, not a tab.
bool printable_inline(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0x9F) return false;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) return false;
  return true;
}

bool all_printable_inline(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = decode(s, i);
    if (!c || !printable_inline(*c)) return false;
  }
  return true;
}

bool is_flow_indicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Digits with an optional sign: read as numbers by most YAML readers, so
// never written plain even where ours keeps them as texts ("007").
bool looks_numeric(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string format_float(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, ec == std::errc() ? end : buf);
  // A whole number would read back as an integer.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

std::string int_text(const Value& v) {
  if (auto i = v.as_i64()) return std::to_string(*i);
  if (auto u = v.as_u64()) return std::to_string(*u);
  return "0";
}

// Keys are told apart by their text, so a key that is not a text keeps the
// spelling it was read with ("0x10" and "16" stay two keys).
std::string key_text(const Value& key, Context ctx) {
  if (key.kind == Kind::String) return write_text(key.text, ctx);
  if (key.is_scalar() && !key.text.empty() && resolve_plain(key.text) == key) return key.text;
  if (key.kind == Kind::Null && key.text.empty()) return "!!null ''";
  return write_scalar(key, ctx);
}

bool inline_ok(const Value& v) {
  if (v.is_scalar()) return true;
  if (v.kind == Kind::Mapping) return v.entries.empty();
  for (const Value& item : v.items) {
    if (!item.is_scalar()) return false;
  }
  return true;
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// An inline value in block context: scalars need less quoting there.
std::string inline_text(const Value& v) {
  return v.is_scalar() ? write_scalar(v, Context::Block) : write_flow(v);
}

void emit_map(std::string& out, const Value& m, std::size_t indent, bool first_inline);
void emit_seq(std::string& out, const Value& s, std::size_t indent, bool first_inline);

// The value part of "key:" or "- ": inline on the same line, or a nested
// block on the following lines.
void emit_after_indicator(std::string& out, const Value& v, std::size_t indent) {
  if (inline_ok(v)) {
    out += ' ';
    out += inline_text(v);
    out += '\n';
  } else if (v.kind == Kind::Mapping) {
    out += '\n';
    emit_map(out, v, indent + 2, false);
  } else {
    out += '\n';
    emit_seq(out, v, indent + 2, false);
  }
}

void emit_map(std::string& out, const Value& m, std::size_t indent, bool first_inline) {
  bool first = true;
  for (const Entry& e : m.entries) {
    if (!first || !first_inline) out += spaces(indent);
    first = false;
    std::string key = key_text(e.key, Context::Block);
    if (key.size() > kLongKey) {
      out += "? " + key + "\n" + spaces(indent) + ":";
    } else {
      out += key + ":";
    }
    emit_after_indicator(out, e.value, indent);
  }
}

void emit_seq(std::string& out, const Value& s, std::size_t indent, bool first_inline) {
  bool first = true;
  for (const Value& item : s.items) {
    if (!first || !first_inline) out += spaces(indent);
    first = false;
    out += "- ";
    if (inline_ok(item)) {
      out += inline_text(item);
      out += '\n';
    } else if (item.kind == Kind::Mapping) {
      emit_map(out, item, indent + 2, true);
    } else {
      emit_seq(out, item, indent + 2, true);
    }
  }
}

}  // namespace

bool plain_ok(std::string_view s, Context ctx) {
  if (s.empty() || plain_kind(s) != Kind::String || looks_numeric(s)) return false;
  if (is_blank(s.front()) || is_blank(s.back())) return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  char c0 = s[0];
  // libyaml takes a leading "?" as the key indicator in flow context even
  // before a non-blank, so it is never left plain.
  if (std::string_view("[]{},#&*!|>'\"%@`?").find(c0) != std::string_view::npos) return false;
  if (c0 == '-' || c0 == ':') {
    if (s.size() == 1 || is_blank(s[1])) return false;
    if (ctx == Context::Flow && is_flow_indicator(s[1])) return false;
  }
  if (!all_printable_inline(s)) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':' && (ctx == Context::Flow || i + 1 == s.size() || s[i + 1] == ' ')) return false;
    if (c == '#' && i > 0 && s[i - 1] == ' ') return false;
    if (ctx == Context::Flow && is_flow_indicator(c)) return false;
  }
  return true;
}

std::string write_single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string write_double_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    std::optional<char32_t> c = decode(s, i);
    if (!c) {
      // Not UTF-8: the reader could not take the byte back, so it becomes
      // the replacement character.
      out += "\\uFFFD";
      i = start + 1;
      continue;
    }
    switch (*c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0x00: out += "\\0"; continue;
      case 0x07: out += "\\a"; continue;
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0A: out += "\\n"; continue;
      case 0x0B: out += "\\v"; continue;
      case 0x0C: out += "\\f"; continue;
      case 0x0D: out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      case 0x85: out += "\\N"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      default: break;
    }
    if (printable_inline(*c)) {
      out.append(s.substr(start, i - start));
    } else if (*c <= 0xFF) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(*c));
    } else {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(*c));
    }
  }
  out += '"';
  return out;
}

std::string write_text(std::string_view s, Context ctx) {
  if (plain_ok(s, ctx)) return std::string(s);
  if (s.find('\'') == std::string_view::npos && all_printable_inline(s)) return write_single_quoted(s);
  return write_double_quoted(s);
}

std::string write_scalar(const Value& v, Context ctx) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.boolean ? "true" : "false";
    case Kind::Int: return int_text(v);
    case Kind::Float: return format_float(v.real);
    case Kind::String: return write_text(v.text, ctx);
    default: return write_flow(v);
  }
}

std::string write_flow(const Value& v) {
  if (v.is_scalar()) return write_scalar(v, Context::Flow);
  std::string out;
  if (v.kind == Kind::Sequence) {
    out += '[';
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      if (i > 0) out += ", ";
      out += write_flow(v.items[i]);
    }
    out += ']';
    return out;
  }
  out += '{';
  for (std::size_t i = 0; i < v.entries.size(); ++i) {
    if (i > 0) out += ", ";
    std::string key = key_text(v.entries[i].key, Context::Flow);
    if (key.size() > kLongKey) out += "? ";
    out += key + ": " + write_flow(v.entries[i].value);
  }
  out += '}';
  return out;
}

std::string write_document(const Value& v) {
  std::string out;
  if (v.kind == Kind::Mapping && !v.entries.empty()) {
    emit_map(out, v, 0, false);
  } else if (v.kind == Kind::Sequence && !inline_ok(v)) {
    emit_seq(out, v, 0, false);
  } else {
    out = inline_text(v) + "\n";
  }
  return out;
}

std::string write_entry(std::string_view key, const Value& value) {
  Value m = Value::mapping();
  m.add(std::string(key), value);
  return write_document(m);
}

std::string write_flow_entry(std::string_view key, const Value& value) {
  std::string k = write_text(key, Context::Block);
  return (k.size() > kLongKey ? "? " + k + "\n:" : k + ":") + " " + write_flow(value);
}

}  // namespace zazuv::yaml
