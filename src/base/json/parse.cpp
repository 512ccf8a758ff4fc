/*
 * Turns JSON text into a Value tree by recursive descent, in one forward pass. parse makes a
 * Parser and calls run, which reads one value and refuses anything but white space after it. The
 * parsing methods share the cursor i_ and the line counters that positions are worked out from. A
 * method that fails stores its fault in err_ and returns false, and its callers return false at
 * once, so the first fault found is the one reported.
 */
#include "base/json/parse.hpp"

#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

namespace zazuv::json {

std::string ParseError::to_string() const {
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

namespace {

// The end of the run of plain string bytes from `at`: the first quote,
// backslash, control byte or byte of a multi-byte character, or the end.
std::size_t plain_run_end(std::string_view s, std::size_t at) {
#if defined(__SSE2__)
  // Sixteen at a time: as signed bytes, those below 0x20 are the control
  // bytes and every byte from 0x80 on.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // The subtraction is unsigned, so at must not be greater than s.size(), or it would wrap and the
  // load would run past the text.
  while (s.size() - at >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    // Bit k of the mask stands for byte k, so the lowest set bit is the first stop: a mask of
    // binary 1000 gives at + 3. The zero test must come first, as __builtin_ctz is undefined for
    // 0.
    if (const int found = _mm_movemask_epi8(stop); found != 0) return at + static_cast<std::size_t>(__builtin_ctz(found));
    at += 16;
  }
#endif
  // Handles the last bytes, fewer than sixteen, or the whole run without SSE2. Its stop conditions
  // must match the vector test above.
  while (at < s.size()) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++at;
  }
  return at;
}

// Good for one run: the cursor is not reset and a failure moves err_ out. The text is only viewed,
// so it must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, ParseOptions options) : s_(text), opt_(options) {}

  std::expected<Value, ParseError> run() {
    skip_ws();
    Value v;
    if (!parse_value(v, 0)) return std::unexpected(std::move(err_));
    skip_ws();
    if (i_ < s_.size()) {
      fail_here("trailing characters");
      return std::unexpected(std::move(err_));
    }
    return v;
  }

 private:
  // The position of byte i_ (1-based); a fault at the end of the text points
  // just after the last character.
  Pos here() const {
    // Columns count bytes, not characters: with line_start_ 10 and i_ 14 the column is 5, and a
    // two-byte character takes up two columns.
    return {line_, static_cast<std::uint32_t>(i_ - line_start_ + 1)};
  }
  bool fail_at(Pos p, std::string msg) {
    err_ = ParseError{std::move(msg), p};
    return false;
  }
  bool fail_here(std::string msg) { return fail_at(here(), std::move(msg)); }

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  // The only place that counts lines. That is enough because parse_string refuses a raw newline
  // and no other token can contain one. "\r\n" counts once, since only '\n' starts a line.
  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  // The caller has already skipped white space, so start is the value's first byte. depth is the
  // number of arrays and objects open around this value.
  bool parse_value(Value& out, std::uint32_t depth) {
    if (at_end()) return fail_here("EOF while parsing a value");
    Pos start = here();
    switch (peek()) {
      case '{': return parse_object(out, depth, start);
      case '[': return parse_array(out, depth, start);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = Value(std::move(s));
        break;
      }
      case 't':
        if (!parse_word("true")) return false;
        out = Value(true);
        break;
      case 'f':
        if (!parse_word("false")) return false;
        out = Value(false);
        break;
      case 'n':
        if (!parse_word("null")) return false;
        out = Value(nullptr);
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          Number n;
          if (!parse_number(n)) return false;
          out = Value(n);
          break;
        }
        return fail_here("expected value");
    }
    // Only scalars get here; arrays and objects have returned above after setting both pos and end
    // themselves.
    out.pos = start;
    return true;
  }

  // Checks just the word's own letters: "trux" fails at column 4, while "truex" passes here and
  // its x is refused by whatever reads next.
  bool parse_word(std::string_view word) {
    for (char c : word) {
      if (at_end()) return fail_here("EOF while parsing a value");
      if (peek() != c) return fail_here("expected ident");
      ++i_;
    }
    return true;
  }

  // depth starts at 0, so a max_depth of 128 admits 128 nested containers and refuses the 129th.
  // This bounds the recursion through parse_value, and so the stack it uses.
  bool enter(std::uint32_t depth) {
    if (depth >= opt_.max_depth) return fail_here("recursion limit exceeded");
    return true;
  }

  bool parse_array(Value& out, std::uint32_t depth, Pos start) {
    if (!enter(depth)) return false;
    ++i_;  // [
    Value::Array items;
    skip_ws();
    // The empty array must be settled before the loop, where a ']' in place of an element can only
    // follow a comma and is refused.
    if (!at_end() && peek() == ']') {
      out = Value(std::move(items));
      // end is the position of the closing bracket itself, so it is taken before the cursor moves
      // on.
      out.end = here();
      ++i_;
      out.pos = start;
      return true;
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing a list");
      if (peek() == ']') return fail_here("trailing comma");
      // The element is filled in place. The reference from back() holds during the recursion
      // because nested arrays grow their own items.
      items.emplace_back();
      if (!parse_value(items.back(), depth + 1)) return false;
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing a list");
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == ']') break;
      return fail_here("expected `,` or `]`");
    }
    out = Value(std::move(items));
    out.end = here();
    ++i_;
    out.pos = start;
    return true;
  }

  // Members stay in text order and repeated keys are all kept: {"a":1,"a":2} gives two members.
  // Refusing duplicates is left to the readers.
  bool parse_object(Value& out, std::uint32_t depth, Pos start) {
    if (!enter(depth)) return false;
    ++i_;  // {
    Value::Object members;
    skip_ws();
    if (!at_end() && peek() == '}') {
      out = Value(std::move(members));
      out.end = here();
      ++i_;
      out.pos = start;
      return true;
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() == '}') return fail_here("trailing comma");
      if (peek() != '"') return fail_here("key must be a string");
      Member m;
      // Taken before parse_string moves the cursor, so it points at the key's opening quote.
      m.key_pos = here();
      if (!parse_string(m.key)) return false;
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      ++i_;
      skip_ws();
      if (!parse_value(m.value, depth + 1)) return false;
      members.push_back(std::move(m));
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == '}') break;
      return fail_here("expected `,` or `}`");
    }
    out = Value(std::move(members));
    out.end = here();
    ++i_;
    out.pos = start;
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the four hexadecimal digits after "\u".
  bool parse_hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail_here("EOF while parsing a string");
      int d = hex_digit(peek());
      if (d < 0) return fail_here("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(d);
      ++i_;
    }
    return true;
  }

  // Expects a code point up to 0x10FFFF that is no surrogate, which parse_escape ensures. For
  // example 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
  static void append_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool parse_escape(std::string& s) {
    ++i_;  // backslash
    if (at_end()) return fail_here("EOF while parsing a string");
    char c = peek();
    ++i_;
    switch (c) {
      case '"': s += '"'; return true;
      case '\\': s += '\\'; return true;
      case '/': s += '/'; return true;
      case 'b': s += '\b'; return true;
      case 'f': s += '\f'; return true;
      case 'n': s += '\n'; return true;
      case 'r': s += '\r'; return true;
      case 't': s += '\t'; return true;
      case 'u': break;
      default:
        // Steps back so that the fault points at the unknown character, not at the one after it.
        --i_;
        return fail_here("invalid escape");
    }
    std::uint32_t cp;
    if (!parse_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The length test comes first, so neither of the next two bytes is read past the end.
      if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
        return fail_here("lone leading surrogate in hex escape");
      i_ += 2;
      std::uint32_t lo;
      if (!parse_hex4(lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    append_utf8(s, cp);
    return true;
  }

  // Length of the well-formed UTF-8 sequence at i_, or 0.
  std::size_t utf8_length() const {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
    // Checks the bound before reading, so a sequence cut off by the end of the text counts as
    // malformed. Byte 0 has no such check: the caller must not be at the end.
    auto cont = [&](std::size_t k) { return i_ + k < s_.size() && (b(k) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF are continuation bytes; none
    // matches a range here, so they end in the final 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
      if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
      if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
      return 4;
    }
    return 0;
  }

  // Appends to s, so callers pass an empty string; after a failure it may hold part of the text.
  // Each pass copies a plain run, then deals with the one byte or sequence that stopped it.
  bool parse_string(std::string& s) {
    ++i_;  // opening quote
    for (;;) {
      // Copy a run of plain bytes at once.
      const std::size_t run = plain_run_end(s_, i_);
      s.append(s_.data() + i_, run - i_);
      i_ = run;
      if (at_end()) return fail_here("EOF while parsing a string");
      // Must be unsigned, or bytes from 0x80 on could be negative and be taken for control
      // characters.
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (!parse_escape(s)) return false;
      } else if (c < 0x20) {
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        std::size_t n = utf8_length();
        if (n == 0) return fail_here("invalid unicode code point");
        s.append(s_.data() + i_, n);
        i_ += n;
      }
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the grammar by hand first, because from_chars also accepts forms that JSON forbids,
  // such as "01". Literals without fraction or exponent stay integers if they fit; the rest become
  // doubles.
  bool parse_number(Number& out) {
    std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++i_;
    }
    if (at_end()) return fail_here("EOF while parsing a value");
    if (!is_digit(peek())) return fail_here("invalid number");
    std::size_t int_start = i_;
    if (peek() == '0') {
      ++i_;
      if (!at_end() && is_digit(peek())) return fail_here("invalid number");
    } else {
      while (!at_end() && is_digit(peek())) ++i_;
    }
    std::size_t int_end = i_;
    bool real = false;
    if (!at_end() && peek() == '.') {
      real = true;
      ++i_;
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!is_digit(peek())) return fail_here("invalid number");
      while (!at_end() && is_digit(peek())) ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      real = true;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!is_digit(peek())) return fail_here("invalid number");
      while (!at_end() && is_digit(peek())) ++i_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    if (!real) {
      std::uint64_t mag = 0;
      // Leaves the sign out, so positive numbers can use the full unsigned 64-bit range.
      auto r = std::from_chars(s_.data() + int_start, s_.data() + int_end, mag);
      if (r.ec == std::errc{}) {
        if (!negative) {
          out = Number::uint(mag);
          return true;
        }
        if (mag == 0) {  // "-0" has no integer form; keep its sign
          out = Number::real(-0.0);
          return true;
        }
        // The limit is 2^63 because the lowest int64 has that magnitude. Subtracting from 0 in
        // unsigned arithmetic avoids signed overflow: 5 becomes 2^64 - 5, which converts to -5.
        if (mag <= (std::uint64_t{1} << 63)) {
          out = Number::sint(static_cast<std::int64_t>(0 - mag));
          return true;
        }
      }
      // Too large for 64 bits: read it as a double like any other number.
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars reports the same error for too large and too small, so the order decides: 1e400
      // gives 400 and fails, 1e-400 gives -400 and becomes zero.
      if (decimal_order(first, last) > 0) return fail_at(start_pos(start), "number out of range");
      d = negative ? -0.0 : 0.0;  // too small: rounds to zero
    } else if (r.ec != std::errc{} || r.ptr != last) {
      return fail_at(start_pos(start), "invalid number");
    }
    out = Number::real(d);
    return true;
  }

  // Valid only for a byte on the current line, which holds for a number's start since a number
  // contains no newline.
  Pos start_pos(std::size_t at) const {
    return {line_, static_cast<std::uint32_t>(at - line_start_ + 1)};
  }

  // The power of ten of the first significant digit of a number literal,
  // used only to tell overflow from underflow. Saturates instead of
  // overflowing on absurd exponents.
  static long long decimal_order(const char* p, const char* end) {
    if (*p == '-') ++p;
    long long order = 0;
    bool found = false;
    long long int_digits = 0;
    const char* q = p;
    while (q < end && is_digit(*q)) {
      if (!found && *q != '0') {
        found = true;
        order = 0;
      }
      if (found) ++int_digits;
      ++q;
    }
    if (found) {
      // 1234 has four integer digits, so its order is 3.
      order = int_digits - 1;
    } else if (q < end && *q == '.') {
      ++q;
      long long k = 0;
      while (q < end && is_digit(*q)) {
        ++k;
        if (!found && *q != '0') {
          found = true;
          // In 0.05 the first nonzero digit is the second after the point, so the order is -2.
          order = -k;
        }
        ++q;
      }
    }
    while (q < end && *q != 'e' && *q != 'E') ++q;
    if (q < end) {
      ++q;
      bool neg = false;
      if (*q == '+' || *q == '-') neg = (*q++ == '-');
      long long e = 0;
      while (q < end && is_digit(*q)) {
        // Stops growing at ten digits but still steps over the rest, so e stays far below
        // overflow.
        if (e < 1'000'000'000) e = e * 10 + (*q - '0');
        ++q;
      }
      // The exponent shifts the order: 0.05e3 gives -2 + 3 = 1.
      order += neg ? -e : e;
    }
    return order;
  }

  std::string_view s_;
  ParseOptions opt_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  // Index of the current line's first byte, from which columns are counted.
  std::size_t line_start_ = 0;
  // Meaningful only after a parsing method has returned false.
  ParseError err_;
};

}  // namespace

// The text is needed only during the call: strings and keys are copied out of it.
std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options) {
  return Parser(text, options).run();
}

}  // namespace zazuv::json
