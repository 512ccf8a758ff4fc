/*
 * Turns parsed YAML values into typed fields and back, for the field tables that read_record and
 * write_record follow. A reader gets a value with its dotted path and returns the content or an
 * error naming that path, and read_record stops at the first such error. Most readers take null as
 * absent or empty before they check the kind, while read_text keeps its written form. No state is
 * kept between calls.
 */
#include "core/project/records/record_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace zazuv::records {
namespace {

constexpr std::string_view kU32 = "an unsigned 32-bit integer";

yaml::Error at_value(std::string message, const yaml::Value& v) {
  yaml::Error e{std::move(message), std::nullopt, {}};
  if (v.mark.line > 0) e.at = v.mark;
  return e;
}

std::string prefixed(std::string_view path, std::string_view message) {
  return path.empty() ? std::string(message) : fmt::format("{}: {}", path, message);
}

}  // namespace

std::string key_path(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

yaml::Error invalid_type(std::string_view path, const yaml::Value& v, std::string_view expected) {
  return at_value(prefixed(path, fmt::format("invalid type: {}, expected {}", yaml::kind_name(v.kind), expected)), v);
}

yaml::Error invalid_value(std::string_view path, const yaml::Value& v, std::string_view expected) {
  return at_value(prefixed(path, fmt::format("invalid value: {}, expected {}", v.text, expected)), v);
}

yaml::Error unknown_variant(std::string_view path, const yaml::Value& v, std::span<const std::string_view> spellings) {
  std::string list;
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    // Two spellings give "`a` or `b`", three give "`a`, `b`, or `c`".
    if (i > 0) list += i + 1 == spellings.size() ? (spellings.size() == 2 ? " or " : ", or ") : ", ";
    list += fmt::format("`{}`", spellings[i]);
  }
  return at_value(prefixed(path, fmt::format("unknown variant `{}`, expected {}", v.text, list)), v);
}

yaml::Error missing_field(std::string_view parent, std::string_view key, const yaml::Value& mapping) {
  // An absent key has no position of its own, so the error points at the mapping and its path ends
  // at the parent: "targets: missing field `unit`".
  return at_value(prefixed(parent, fmt::format("missing field `{}`", key)), mapping);
}

yaml::Expected<std::string> read_text(const yaml::Value& v, std::string_view path) {
  if (!v.is_scalar()) return std::unexpected(invalid_type(path, v, "a text"));
  return v.text;
}

yaml::Expected<std::optional<std::string>> read_optional_text(const yaml::Value& v, std::string_view path) {
  // Must come before the scalar check: a null is a scalar too and would come out as the text "~".
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_scalar()) return std::unexpected(invalid_type(path, v, "a text"));
  return std::optional<std::string>(v.text);
}

yaml::Expected<std::optional<std::uint32_t>> read_optional_u32(const yaml::Value& v, std::string_view path) {
  if (v.is_null()) return std::optional<std::uint32_t>();
  if (v.kind != yaml::Kind::Int) return std::unexpected(invalid_type(path, v, kU32));
  std::optional<std::uint64_t> u = v.as_u64();
  // A whole number out of range is an invalid value, not an invalid type: -1 has no unsigned form,
  // and 4294967296 fits 64 bits but not 32.
  if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(invalid_value(path, v, kU32));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*u));
}

yaml::Expected<std::vector<std::string>> read_text_list(const yaml::Value& v, std::string_view path) {
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (!v.is_sequence()) return std::unexpected(invalid_type(path, v, "a list of texts"));
  out.reserve(v.items.size());
  for (const yaml::Value& item : v.items) {
    // Null elements are not dropped: `[a, ~]` reads as "a" and "~". One list or mapping among the
    // items refuses the whole list, with that item's position but the list's path.
    if (!item.is_scalar()) return std::unexpected(invalid_type(path, item, "a text"));
    out.push_back(item.text);
  }
  return out;
}

yaml::Expected<yaml::Generic::Map> read_generic_map(const yaml::Value& v, std::string_view path) {
  if (v.is_null()) return yaml::Generic::Map{};
  if (!v.is_mapping()) return std::unexpected(invalid_type(path, v, "a mapping"));
  return yaml::to_generic_map(v.entries);
}

std::optional<std::string> scalar_as_text(const yaml::Value& v) {
  switch (v.kind) {
    case yaml::Kind::String:
      return v.text;
    case yaml::Kind::Bool:
      return std::string(v.boolean ? "true" : "false");
    case yaml::Kind::Int:
      // Signed comes first for the negative numbers; above 9223372036854775807 only the unsigned
      // form is left, and it must hold a value.
      if (auto i = v.as_i64()) return std::to_string(*i);
      return std::to_string(*v.as_u64());
    case yaml::Kind::Float: {
      if (std::isnan(v.real)) return std::string("NaN");
      if (std::isinf(v.real)) return std::string(v.real < 0 ? "-inf" : "inf");
      // Fixed notation writes out all the zeros: 1e300 takes 301 characters and the tiniest
      // doubles some 330, so 400 holds any double.
      char buf[400];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.real, std::chars_format::fixed);
      return ec == std::errc() ? std::string(buf, end) : v.text;
    }
    default:
      return std::nullopt;
  }
}

namespace {

// The White_Space characters of Unicode.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t char_len(unsigned char b0) { return b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1; }

char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (len == 1) return b(0);
  // The mask drops the length bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E3 80
  // 80 starts as 3 and ends as U+3000.
  char32_t c = b(0) & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (b(k) & 0x3F);
  return c;
}

}  // namespace

std::string_view trim_white(std::string_view s) {
  while (!s.empty()) {
    // Capped at what is left, so a sequence cut off at the end is not read past the view.
    std::size_t len = std::min(char_len(static_cast<unsigned char>(s[0])), s.size());
    if (!is_white(decode_at(s, 0, len))) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Walks back over continuation bytes to the lead byte, taking in four bytes at most.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    std::size_t len = s.size() - start;
    // The lead byte must announce exactly the bytes found; otherwise the sequence is broken and
    // trimming stops, leaving it in the text.
    if (char_len(static_cast<unsigned char>(s[start])) != len || !is_white(decode_at(s, start, len))) break;
    s.remove_suffix(len);
  }
  return s;
}

yaml::Value text_list_value(const std::vector<std::string>& items) {
  yaml::Value s = yaml::Value::sequence();
  s.items.reserve(items.size());
  for (const std::string& item : items) s.items.push_back(yaml::Value::of_text(item));
  return s;
}

yaml::Value optional_u32_value(const std::optional<std::uint32_t>& v) {
  return v ? yaml::Value::of_uint(*v) : yaml::Value::null();
}

void append_other(yaml::Value& out, const yaml::Generic::Map& other) {
  // Keys already in `out` are not checked for; read_record keeps the two sets apart by storing
  // only unlisted keys here.
  for (const auto& [key, value] : other) out.add(key, yaml::to_value(value));
}

}  // namespace zazuv::records
