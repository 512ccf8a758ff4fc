/*
 * Turns parsed YAML values into plain text for different uses. scalar_to_text is the base for
 * nonempty_text and read_one_line, which add their own trimming and emptiness rules, while
 * display_text also accepts lists and mappings and falls back on JSON. An empty optional stands
 * for "nothing to show" throughout.
 */
#include "core/project/project_file/yaml_text.hpp"

#include <charconv>
#include <cmath>

#include "base/json/writer.hpp"
#include "base/unicode.hpp"
#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv {

namespace {

std::string shortest_decimal(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[512];
  // Without a precision, to_chars writes the fewest digits that read back as the same double, and
  // `fixed` rules out an exponent: 1e20 becomes a 1 with twenty zeros. That is why the buffer is
  // so large.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

void write_json(json::Writer& w, const yaml::Generic& g) {
  if (const bool* b = g.as_bool()) return w.boolean(*b);
  if (auto i = g.as_i64()) return w.integer(*i);
  if (auto u = g.as_u64()) return w.uinteger(*u);
  if (const double* d = g.as_float()) return w.number(*d);
  if (const std::string* s = g.as_text()) return w.string(*s);
  if (const auto* list = g.as_list()) {
    w.begin_array();
    for (const auto& item : *list) write_json(w, item);
    return w.end_array();
  }
  if (const auto* map = g.as_map()) {
    w.begin_object();
    for (const auto& [k, v] : *map) {
      w.key(k);
      write_json(w, v);
    }
    return w.end_object();
  }
  // Reached when no typed accessor matched, so a null value ends up here.
  w.null();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// A run of white space becomes one blank, also at the ends and inside quoted JSON strings.
std::string collapse_white(std::string_view text) {
  std::string out;
  bool in_space = false;
  for (char c : text) {
    if (is_space(c)) {
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      out += c;
      in_space = false;
    }
  }
  return out;
}

}  // namespace

namespace yaml {

const Generic* map_get(const Generic& value, std::string_view key) { return value.find(key); }

// Lists, mappings and null give none, as does text that is empty after trimming. false and 0 are
// values and come back as "false" and "0".
std::optional<std::string> nonempty_text(const Generic& value) {
  auto text = codex::scalar_to_text(value);
  if (!text) return std::nullopt;
  std::string t = unicode::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> nonempty_text(const Generic* value) {
  return value ? nonempty_text(*value) : std::nullopt;
}

std::optional<std::string> get_nonempty_text(const Generic& mapping, std::string_view key) {
  const Generic* v = map_get(mapping, key);
  return v ? nonempty_text(*v) : std::nullopt;
}

std::optional<std::string> display_text(const Generic& value) {
  std::string out;
  if (value.is_null()) return std::nullopt;
  if (const std::string* s = value.as_text()) {
    out = trim_space(*s);
  } else if (const auto* list = value.as_list()) {
    // Parts without text are skipped and inner lists flatten: [a, [b, c], null] gives "a; b; c".
    for (const auto& item : *list) {
      auto part = display_text(item);
      if (!part) continue;
      if (!out.empty()) out += "; ";
      out += *part;
    }
  } else {
    // Numbers, booleans and mappings are shown as JSON, squeezed onto one line.
    json::Writer w;
    write_json(w, value);
    out = collapse_white(w.str());
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace yaml

namespace codex {

std::optional<std::string> scalar_to_text(const yaml::Generic& value) {
  if (const bool* b = value.as_bool()) return *b ? "true" : "false";
  if (auto i = value.as_i64()) return std::to_string(*i);
  if (auto u = value.as_u64()) return std::to_string(*u);
  if (const double* d = value.as_float()) return shortest_decimal(*d);
  if (const std::string* s = value.as_text()) return *s;
  return std::nullopt;
}

}  // namespace codex

namespace format {

std::optional<std::string> read_one_line(const yaml::Generic& value) {
  auto text = codex::scalar_to_text(value);
  if (!text || yaml::trim_space(*text).empty()) return std::nullopt;
  // Text that already is one line is returned untouched, outer blanks included; trimming applies
  // just to the pieces of broken text.
  if (text->find_first_of("\r\n") == std::string::npos) return text;
  std::string out;
  std::size_t pos = 0;
  // CR and LF each end a piece and empty pieces are dropped, so "a \r\n\n b" gives "a b". The last
  // cut equals the size, which moves `pos` past it and ends the loop.
  while (pos <= text->size()) {
    std::size_t cut = text->find_first_of("\r\n", pos);
    if (cut == std::string::npos) cut = text->size();
    std::string_view piece = yaml::trim_space(std::string_view(*text).substr(pos, cut - pos));
    if (!piece.empty()) {
      if (!out.empty()) out += ' ';
      out += piece;
    }
    pos = cut + 1;
  }
  return out;
}

}  // namespace format
}  // namespace zazuv
