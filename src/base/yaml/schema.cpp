/*
 * Turns the text of one untagged scalar into a typed Value by trying the readings in a fixed
 * order: null, boolean, zero-led digits, integer, float, then text. Each reader must match the
 * whole text or give none, so resolve_plain can chain them and the explicit readers can reuse them
 * alone. Small syntax checks run before any numeric conversion, and a successful reading carries
 * the scalar as it was written. Nothing is kept between calls.
 */
#include "base/yaml/schema.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zazuv::yaml {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_octal(char c) { return c >= '0' && c <= '7'; }

// False for an empty run, so a lone "+" or "-" is not an integer once its sign is stripped.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

std::string_view strip_sign(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s;
}

// [-+]?[0-9]+
bool is_decimal_int(std::string_view s) { return all_of(strip_sign(s), is_digit); }

// "007", "-00": digits with a leading zero, which plain scalars keep as texts.
bool is_leading_zero_run(std::string_view s) {
  // The length test leaves "0" and "-0" as integers; "-00" strips to "00" and counts as a run.
  std::string_view d = strip_sign(s);
  return d.size() > 1 && d[0] == '0' && all_of(d, is_digit);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_decimal_float(std::string_view s) {
  std::string_view t = strip_sign(s);
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++frac_digits;
    // One side of the dot may be empty, not both: "5." and ".5" pass, "." fails.
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Leftover characters refuse the text: "1.2.3" stops at the second dot, with i at 3 of 5.
  return i == t.size();
}

bool is_inf(std::string_view s) {
  std::string_view t = strip_sign(s);
  return t == ".inf" || t == ".Inf" || t == ".INF";
}

// Takes no sign, unlike infinity, so "-.nan" ends up as a text.
bool is_nan(std::string_view s) { return s == ".nan" || s == ".NaN" || s == ".NAN"; }

// Replaces the text the Value factories leave, such as "true" for a scalar written "TRUE".
Value with_text(Value v, std::string_view text) {
  v.text = std::string(text);
  return v;
}

// Gives none when the magnitude needs more than 64 bits, or more than 2^63 when negative.
std::optional<Value> magnitude_int(bool negative, std::string_view digits, int base) {
  std::uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag, base);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  if (!negative) return Value::of_uint(mag);
  constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  if (mag > limit) return std::nullopt;
  // Unsigned wraparound avoids signed overflow: 5 becomes 2^64 - 5, which converts to -5, and 2^63
  // becomes the lowest int64.
  return Value::of_int(static_cast<std::int64_t>(std::uint64_t{0} - mag));
}

double decimal_to_double(std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  // std::from_chars refuses a leading "+", so the sign is removed here and reapplied at the end,
  // which also keeps "-0.0" negative.
  std::string_view t = strip_sign(s);
  double d = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow and underflow; pick the
    // limit the text tends to.
    std::size_t e = t.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
    d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  (void)ptr;
  return negative ? -d : d;
}

}  // namespace

std::optional<Value> parse_null(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return with_text(Value::null(), s);
  return std::nullopt;
}

std::optional<Value> parse_bool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return with_text(Value::of_bool(true), s);
  if (s == "false" || s == "False" || s == "FALSE") return with_text(Value::of_bool(false), s);
  return std::nullopt;
}

std::optional<Value> parse_int(std::string_view s) {
  std::optional<Value> v;
  // The prefixes allow no sign: "-0x1F" fails all three branches.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex)) {
    v = magnitude_int(false, s.substr(2), 16);
  } else if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_octal)) {
    v = magnitude_int(false, s.substr(2), 8);
  } else if (is_decimal_int(s)) {
    v = magnitude_int(!s.empty() && s[0] == '-', strip_sign(s), 10);
  }
  if (!v) return std::nullopt;
  return with_text(std::move(*v), s);
}

std::optional<Value> parse_float(std::string_view s) {
  if (is_inf(s)) {
    double inf = std::numeric_limits<double>::infinity();
    return with_text(Value::of_float(s[0] == '-' ? -inf : inf), s);
  }
  if (is_nan(s)) return with_text(Value::of_float(std::numeric_limits<double>::quiet_NaN()), s);
  // The syntax check comes first because std::from_chars would also accept words such as "inf" and
  // "nan".
  if (!is_decimal_float(s)) return std::nullopt;
  return with_text(Value::of_float(decimal_to_double(s)), s);
}

Value resolve_plain(std::string_view s) {
  if (auto v = parse_null(s)) return std::move(*v);
  if (auto v = parse_bool(s)) return std::move(*v);
  // Must come before parse_int, which would read "007" as 7. Text with a fraction, such as "00.5",
  // is no pure digit run and still becomes a float.
  if (is_leading_zero_run(s)) return Value::of_text(std::string(s));
  if (auto v = parse_int(s)) return std::move(*v);
  // A decimal integer past 64 bits falls through to the float reading; an
  // oversized hexadecimal or octal one stays a text.
  if (auto v = parse_float(s)) return std::move(*v);
  return Value::of_text(std::string(s));
}

Kind plain_kind(std::string_view text) { return resolve_plain(text).kind; }

}  // namespace zazuv::yaml
