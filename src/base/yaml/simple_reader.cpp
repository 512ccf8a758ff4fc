#include "base/yaml/simple_reader.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/yaml/schema.hpp"

namespace zazuv::yaml {
namespace simple {
namespace {

// Past this many keys the check for a repeated key would turn quadratic.
constexpr std::size_t kMaxEntries = 64;
// The full reader refuses implicit keys past 1024 characters.
constexpr std::size_t kMaxKeyBytes = 1000;
constexpr std::size_t kNone = std::string_view::npos;

// One line without its line break, and its number from 1. The column of
// the last offset asked for is kept, so that the marks of a long flow list,
// asked for left to right, cost one pass over the line and not one each.
struct Line {
  std::string_view text;
  std::size_t number;
  mutable std::size_t counted_to = 0;
  mutable std::size_t counted_column = 1;
};

// The column (in characters, from 1) of a byte offset in a line.
std::size_t column_of(const Line& line, std::size_t offset) {
  if (offset < line.counted_to) {
    line.counted_to = 0;
    line.counted_column = 1;
  }
  for (std::size_t i = line.counted_to; i < offset; ++i) {
    if ((static_cast<unsigned char>(line.text[i]) & 0xC0) != 0x80) ++line.counted_column;
  }
  line.counted_to = offset;
  return line.counted_column;
}

// The length of the character at `i` when it may stand as it is inside a
// one-line scalar: printable ASCII other than the tab, or well-formed UTF-8
// of a printable character that no YAML reader takes as a line break or a
// byte-order mark. Zero for anything else.
std::size_t content_char(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return b0 >= 0x20 && b0 < 0x7F ? 1 : 0;
  const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) return 0;
  char32_t c = b0 & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF) return 0;
  if (c < 0xA0 || (c >= 0xD800 && c <= 0xDFFF) || c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE ||
      c == 0xFFFF) {
    return 0;
  }
  return len;
}

bool is_key_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_key_char(char c) { return is_key_start(c) || c == '-' || c == '.'; }

bool is_in(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Characters that cannot start a plain scalar here (or that would make it
// something other than a one-line text).
constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";

// The scalar as the full reader builds an untagged one.
Value scalar(std::string text, Style style, Mark at) {
  Value v = style == Style::Plain ? resolve_plain(text) : Value::of_text(text);
  v.text = std::move(text);
  v.style = style;
  v.mark = at;
  return v;
}

// A plain scalar in block context from `pos` to the end of the line; the end
// of its text, or kNone.
std::size_t plain_block_end(std::string_view line, std::size_t pos) {
  const char c0 = line[pos];
  if (c0 == '-') {
    if (pos + 1 == line.size() || line[pos + 1] == ' ') return kNone;
  } else if (is_in(c0, kIndicators)) {
    return kNone;
  }
  for (std::size_t i = pos; i < line.size();) {
    const char c = line[i];
    if (c == ' ') {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i == line.size() || line[i] == '#') return kNone;  // trailing blanks, a comment
      continue;
    }
    if (c == ':' && (i + 1 == line.size() || line[i + 1] == ' ')) return kNone;
    const std::size_t n = content_char(line, i);
    if (n == 0) return kNone;
    i += n;
  }
  return line.size();
}

// A plain scalar inside [..] from `pos`: the end of its text (blanks before
// the "," or "]" that ends it are not part of it), or kNone.
std::size_t plain_flow_end(std::string_view line, std::size_t pos) {
  if (is_in(line[pos], kIndicators)) return kNone;
  for (std::size_t i = pos; i < line.size();) {
    const char c = line[i];
    if (c == ',' || c == ']') return i;
    if (c == ' ') {
      const std::size_t end = i;
      while (i < line.size() && line[i] == ' ') ++i;
      if (i == line.size() || line[i] == '#') return kNone;
      if (line[i] == ',' || line[i] == ']') return end;
      continue;
    }
    if (is_in(c, "[]{}?:#")) return kNone;
    const std::size_t n = content_char(line, i);
    if (n == 0) return kNone;
    i += n;
  }
  return kNone;
}

// A single-quoted scalar whose opening quote is at `pos`; its text, and
// `pos` moved past the closing quote.
std::optional<std::string> single_quoted(std::string_view line, std::size_t& pos) {
  std::string out;
  for (std::size_t i = pos + 1; i < line.size();) {
    if (line[i] == '\'') {
      if (i + 1 < line.size() && line[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      pos = i + 1;
      return out;
    }
    const std::size_t n = content_char(line, i);
    if (n == 0) return std::nullopt;
    out.append(line.substr(i, n));
    i += n;
  }
  return std::nullopt;
}

std::optional<char32_t> hex_value(std::string_view digits) {
  char32_t c = 0;
  for (char d : digits) {
    int v = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
    if (v < 0) return std::nullopt;
    c = (c << 4) | static_cast<char32_t>(v);
  }
  return c;
}

// The character of a one-letter escape, or none.
std::optional<char32_t> simple_escape(char e) {
  switch (e) {
    case '0': return 0x00;
    case 'a': return 0x07;
    case 'b': return 0x08;
    case 't': return 0x09;
    case 'n': return 0x0A;
    case 'v': return 0x0B;
    case 'f': return 0x0C;
    case 'r': return 0x0D;
    case 'e': return 0x1B;
    case ' ': return 0x20;
    case '"': return 0x22;
    case '/': return 0x2F;
    case '\\': return 0x5C;
    case 'N': return 0x85;
    case '_': return 0xA0;
    case 'L': return 0x2028;
    case 'P': return 0x2029;
    default: return std::nullopt;
  }
}

// A double-quoted scalar whose opening quote is at `pos`, escapes undone;
// `pos` moved past the closing quote.
std::optional<std::string> double_quoted(std::string_view line, std::size_t& pos) {
  std::string out;
  for (std::size_t i = pos + 1; i < line.size();) {
    const char c = line[i];
    if (c == '"') {
      pos = i + 1;
      return out;
    }
    if (c != '\\') {
      const std::size_t n = content_char(line, i);
      if (n == 0) return std::nullopt;
      out.append(line.substr(i, n));
      i += n;
      continue;
    }
    if (i + 1 == line.size()) return std::nullopt;
    const char e = line[i + 1];
    i += 2;
    std::optional<char32_t> ch;
    const std::size_t width = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (width == 0) {
      ch = simple_escape(e);
    } else if (i + width <= line.size()) {
      ch = hex_value(line.substr(i, width));
      i += width;
      if (ch && ((*ch >= 0xD800 && *ch <= 0xDFFF) || *ch > 0x10FFFF)) ch.reset();
    }
    if (!ch) return std::nullopt;
    out += unicode::to_utf8(std::u32string_view(&*ch, 1));
  }
  return std::nullopt;
}

// A quoted scalar (in either quote) or nothing; `pos` moved past it.
std::optional<Value> quoted(const Line& line, std::size_t& pos) {
  const Mark at{line.number, column_of(line, pos)};
  if (line.text[pos] == '\'') {
    auto text = single_quoted(line.text, pos);
    if (!text) return std::nullopt;
    return scalar(std::move(*text), Style::SingleQuoted, at);
  }
  auto text = double_quoted(line.text, pos);
  if (!text) return std::nullopt;
  return scalar(std::move(*text), Style::DoubleQuoted, at);
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

// "[a, 'b', \"c\"]" from `pos` to the end of the line.
std::optional<Value> flow_list(const Line& line, std::size_t pos) {
  const std::string_view s = line.text;
  Value list = Value::sequence();
  list.mark = Mark{line.number, column_of(line, pos)};
  list.flow = true;
  std::size_t i = skip_blanks(s, pos + 1);
  if (i < s.size() && s[i] == ']') {
    return i + 1 == s.size() ? std::optional<Value>(std::move(list)) : std::nullopt;
  }
  while (true) {
    if (i == s.size()) return std::nullopt;
    if (s[i] == '\'' || s[i] == '"') {
      auto item = quoted(line, i);
      if (!item) return std::nullopt;
      list.items.push_back(std::move(*item));
      i = skip_blanks(s, i);
    } else {
      const std::size_t end = plain_flow_end(s, i);
      if (end == kNone) return std::nullopt;
      list.items.push_back(scalar(std::string(s.substr(i, end - i)), Style::Plain, Mark{line.number, column_of(line, i)}));
      i = skip_blanks(s, end);
    }
    if (i == s.size()) return std::nullopt;
    if (s[i] == ']') return i + 1 == s.size() ? std::optional<Value>(std::move(list)) : std::nullopt;
    if (s[i] != ',') return std::nullopt;
    i = skip_blanks(s, i + 1);
    if (i < s.size() && (s[i] == ']' || s[i] == ',')) return std::nullopt;  // a trailing or empty item
  }
}

// The value of a "key: value" line from `pos` (not blank) to the line's end.
std::optional<Value> line_value(const Line& line, std::size_t pos) {
  const std::string_view s = line.text;
  if (s[pos] == '[') return flow_list(line, pos);
  if (s[pos] == '\'' || s[pos] == '"') {
    auto v = quoted(line, pos);
    if (!v || pos != s.size()) return std::nullopt;
    return v;
  }
  const std::size_t end = plain_block_end(s, pos);
  if (end == kNone) return std::nullopt;
  return scalar(std::string(s.substr(pos, end - pos)), Style::Plain, Mark{line.number, pos + 1});
}

std::optional<Entry> line_entry(const Line& line) {
  const std::string_view s = line.text;
  if (!is_key_start(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && is_key_char(s[i])) ++i;
  if (i > kMaxKeyBytes || i + 1 >= s.size() || s[i] != ':' || s[i + 1] != ' ') return std::nullopt;
  const std::size_t at = skip_blanks(s, i + 1);
  if (at == s.size()) return std::nullopt;
  auto value = line_value(line, at);
  if (!value) return std::nullopt;
  return Entry{scalar(std::string(s.substr(0, i)), Style::Plain, Mark{line.number, 1}), std::move(*value)};
}

std::string difference(const Value& a, const Value& b, const std::string& where) {
  auto at = [&](std::string_view what) { return fmt::format("{}: {} differs", where, what); };
  if (a.kind != b.kind) return at("kind");
  if (a.text != b.text) return at(fmt::format("text `{}` / `{}`", a.text, b.text));
  if (a.style != b.style) return at("style");
  if (a.tag != b.tag) return at("tag");
  if (!(a.mark == b.mark)) {
    return at(fmt::format("mark {}:{} / {}:{}", a.mark.line, a.mark.column, b.mark.line, b.mark.column));
  }
  if (a.flow != b.flow) return at("flow");
  if (a.boolean != b.boolean) return at("boolean");
  if (std::memcmp(&a.real, &b.real, sizeof a.real) != 0 && !(std::isnan(a.real) && std::isnan(b.real))) {
    return at("number");
  }
  if (a.as_i64() != b.as_i64() || a.as_u64() != b.as_u64() || a.is_negative_int() != b.is_negative_int()) {
    return at("integer");
  }
  if (a.items.size() != b.items.size()) return at("item count");
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    std::string d = difference(a.items[i], b.items[i], fmt::format("{}[{}]", where, i));
    if (!d.empty()) return d;
  }
  if (a.entries.size() != b.entries.size()) return at("entry count");
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    std::string d = difference(a.entries[i].key, b.entries[i].key, fmt::format("{}.key{}", where, i));
    if (d.empty()) d = difference(a.entries[i].value, b.entries[i].value, fmt::format("{}.{}", where, a.entries[i].key.text));
    if (!d.empty()) return d;
  }
  return {};
}

}  // namespace
}  // namespace simple

std::optional<Value> read_simple(std::string_view text, const Limits& limits) {
  using namespace simple;
  Value root = Value::mapping();
  std::size_t nodes = 1;
  bool nested = false;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == kNone ? text.size() : nl;
    Line line{text.substr(start, end - start), ++number};
    start = nl == kNone ? text.size() : nl + 1;
    if (line.text.ends_with('\r')) line.text.remove_suffix(1);
    if (line.text.empty()) continue;
    if (root.entries.size() == kMaxEntries) return std::nullopt;
    auto entry = line_entry(line);
    if (!entry) return std::nullopt;
    for (const Entry& e : root.entries) {
      if (e.key.text == entry->key.text) return std::nullopt;
    }
    if (root.entries.empty()) root.mark = entry->key.mark;
    nodes += 2 + entry->value.items.size();
    nested = nested || entry->value.is_sequence();
    root.entries.push_back(std::move(*entry));
  }
  if (root.entries.empty()) return Value::null();
  if (nodes > limits.max_nodes || (nested ? 2u : 1u) > limits.max_depth) return std::nullopt;
  return root;
}

std::string first_difference(const Value& a, const Value& b) { return simple::difference(a, b, "root"); }

}  // namespace zazuv::yaml
