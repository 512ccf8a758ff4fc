/*
 * Pins down what parse() accepts, the values it builds and the text and position of its errors.
 * Tables of small inputs cover numbers, strings and syntax errors, while other tests check member
 * order, source positions and the nesting limit. The last test compares the verdict with
 * nlohmann::json and sends accepted values through write(), so reader and writer are judged
 * together. A result is tested before its value is used, as a failed parse holds an error instead.
 */
#include "base/json/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fmt/format.h>

namespace zazuv::json {
namespace {

TEST(JsonParseTest, ReadsEveryKindOfValue) {
  auto v = parse(R"( {"a": [1, -2, 1.5, true, false, null], "b": {"c": "d"}} )");
  ASSERT_TRUE(v) << v.error().to_string();
  ASSERT_TRUE(v->is_object());
  const Value* a = v->find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->as_array().size(), 6u);
  // Whole numbers come back unsigned unless they are negative; a fraction makes a real.
  EXPECT_EQ(a->as_array()[0].as_number(), Number::uint(1));
  EXPECT_EQ(a->as_array()[1].as_number(), Number::sint(-2));
  EXPECT_EQ(a->as_array()[2].as_number(), Number::real(1.5));
  EXPECT_TRUE(a->as_array()[3].as_bool());
  EXPECT_FALSE(a->as_array()[4].as_bool());
  EXPECT_TRUE(a->as_array()[5].is_null());
  EXPECT_EQ(v->find("b")->find("c")->as_string(), "d");
  EXPECT_EQ(v->find("zz"), nullptr);
}

TEST(JsonParseTest, KeepsMemberOrderAndRepeatedKeys) {
  auto v = parse(R"({"z":1,"a":2,"z":3})");
  ASSERT_TRUE(v);
  const auto& m = v->as_object();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].key, "z");
  EXPECT_EQ(m[1].key, "a");
  EXPECT_EQ(m[2].key, "z");
  // Equal keys are not merged while parsing, and find() gives the first of them, so 1 and not 3.
  EXPECT_EQ(v->find("z")->as_number(), Number::uint(1));
}

TEST(JsonParseTest, RemembersLinesAndColumns) {
  auto v = parse("{\n  \"a\": [1,\n    \"x\"]\n}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pos, (Pos{1, 1}));
  EXPECT_EQ(v->end, (Pos{4, 1}));
  const auto& m = v->as_object()[0];
  EXPECT_EQ(m.key_pos, (Pos{2, 3}));
  EXPECT_EQ(m.value.pos, (Pos{2, 8}));
  EXPECT_EQ(m.value.as_array()[1].pos, (Pos{3, 5}));
  EXPECT_EQ(m.value.end, (Pos{3, 8}));
}

// Integers stay exact from -2^63 to 2^64 - 1 and become doubles beyond that. A fraction or an
// exponent also gives a double, even for the whole number 1e2. Underflow is accepted: 1e-400 reads
// as zero, while 5e-324 keeps the smallest positive double.
TEST(JsonParseTest, NumberForms) {
  struct Case {
    const char* text;
    Number want;
  };
  const Case cases[] = {
      {"0", Number::uint(0)},
      {"18446744073709551615", Number::uint(18446744073709551615ull)},
      {"-9223372036854775808", Number::sint(INT64_MIN)},
      {"18446744073709551616", Number::real(18446744073709551616.0)},
      {"-9223372036854775809", Number::real(-9223372036854775809.0)},
      {"1.0", Number::real(1.0)},
      {"1e2", Number::real(100.0)},
      {"1E+2", Number::real(100.0)},
      {"2.5e-3", Number::real(0.0025)},
      {"1e-400", Number::real(0.0)},
      {"5e-324", Number::real(5e-324)},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().to_string();
    EXPECT_EQ(v->as_number(), c.want) << c.text;
  }
  // An integer has no negative zero, so -0 is read as Float. The sign needs signbit, because -0.0
  // == 0.0.
  auto neg_zero = parse("-0");
  ASSERT_TRUE(neg_zero);
  EXPECT_EQ(neg_zero->as_number().kind(), Number::Kind::Float);
  EXPECT_TRUE(std::signbit(neg_zero->as_number().as_double()));
}

TEST(JsonParseTest, StringEscapes) {
  // The surrogate pair at the end joins into one character: 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600.
  auto v = parse(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00")");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->as_string(), "a\"b\\c/d\b\f\n\r\tA\u00e9\u20ac\U0001F600");
  auto raw = parse("\"\xC3\xA9\xF0\x9F\x98\x80\"");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->as_string(), "\u00e9\U0001F600");
}

// Plain bytes are copied in runs of many at a time: whatever ends a run
// (the closing quote, an escape, a multi-byte character, a control or
// invalid byte) is found at every place within and across those runs.
TEST(JsonParseTest, StringRunsEndWhereverTheStopFalls) {
  struct Stop {
    std::string raw;       // as written inside the quotes
    std::string read;      // what it reads as; unused when it fails
    std::string message;   // the failure, empty when it reads
  };
  const Stop stops[] = {
      {"\\n", "\n", ""},
      {"\\\"", "\"", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},
      {"\x7F", "\x7F", ""},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xFF", "", "invalid unicode code point"},
  };
  for (std::size_t before = 0; before < 40; ++before) {
    for (const Stop& stop : stops) {
      const std::string head(before, 'a');
      // The letters after the stop show that copying resumes there after an escape or a multi-byte
      // character.
      const std::string text = "\"" + head + stop.raw + "bcdefghijklmnopqrstu\"";
      auto v = parse(text);
      if (stop.message.empty()) {
        ASSERT_TRUE(v) << before << " " << v.error().to_string();
        EXPECT_EQ(v->as_string(), head + stop.read + "bcdefghijklmnopqrstu") << before;
      } else {
        ASSERT_FALSE(v) << before;
        // The quote is column 1 and the plain bytes follow, so the stop is at before + 2: column 2
        // with none, column 41 with 39.
        EXPECT_EQ(v.error().to_string(), fmt::format("{} at line 1 column {}", stop.message, before + 2)) << before;
      }
    }
    // Without a closing quote, the end of the input must be noticed at each of these lengths too.
    auto open = parse("\"" + std::string(before, 'a'));
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().message, "EOF while parsing a string");
  }
}

// Input that ends early is reported one past its last character, as in column 4 for three spaces.
// A wrong character is reported at its own column, but 1e400 where the number starts, and a lone
// surrogate just after the escapes read so far.
TEST(JsonParseTest, RefusesBadInputWithPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 3"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"NaN", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 14"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 8"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
      {"// c\n{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().to_string(), c.message) << c.text;
  }
}

TEST(JsonParseTest, LimitsNesting) {
  // The default limit lets 128 open brackets pass and refuses the 129th.
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  std::string deep(129, '[');
  deep += std::string(129, ']');
  auto v = parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "recursion limit exceeded");
  // Far beyond the limit must fail the same way, not blow the stack.
  std::string huge(1'000'000, '{');
  EXPECT_FALSE(parse(huge));
  // Objects and arrays both count towards the depth: this is three levels, while the next line has
  // two and its number adds none.
  EXPECT_FALSE(parse(R"({"a":{"b":[1]}})", {.max_depth = 2}));
  EXPECT_TRUE(parse(R"({"a":{"b":1}})", {.max_depth = 2}));
}

// An independent parser agrees on what is JSON and on the values.
TEST(JsonParseTest, AgreesWithIndependentParser) {
  const char* texts[] = {
      R"({"a":[1,2,{"b":null}],"c":"\u00e9\n","d":-0.5,"e":1e10})",
      R"([" \" \\ \/ ", "\ud834\udd1e", 12345678901234567890])",
      "[1,]", "{\"a\"}", "[01]", "\"\\u00\"", "[1e]", "[-]", "[\"\x01\"]", "{} {}", "[true false]",
  };
  for (const char* t : texts) {
    auto ours = parse(t);
    bool theirs_ok = nlohmann::json::accept(t);
    // Both parsers must agree on refusal too, so most of the texts are broken on purpose.
    EXPECT_EQ(static_cast<bool>(ours), theirs_ok) << t;
    if (ours && theirs_ok) {
      // The written form is read by the other parser and compared with its own reading of the
      // original text, which also catches a mistake in write().
      auto again = nlohmann::json::parse(write(*ours));
      EXPECT_EQ(again, nlohmann::json::parse(t)) << t;
    }
  }
}

}  // namespace
}  // namespace zazuv::json
