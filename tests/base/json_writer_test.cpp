/*
 * Pins down the exact text the JSON writer produces: single numbers and strings, a streamed array,
 * and whole Value trees in compact and indented layout. Expected strings are compared byte for
 * byte, so a change in spacing, escaping or number form fails here. Several tests then read the
 * text back, either with this library's own parse or with nlohmann's as an independent reader, to
 * check that it is valid JSON and carries the same value.
 */
#include "base/json/json.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zazuv::json {
namespace {

std::string number_text(double v) {
  std::string s;
  append_number(s, v);
  return s;
}

TEST(JsonWriterTest, NumbersAreShortestAndKeepTheirFraction) {
  struct Case {
    double v;
    const char* text;
  };
  // Plain digits are expected up to 1e15 and an exponent from 1e16; at the small end 0.00001 is
  // still plain while 0.000001 becomes 1e-6.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.v), c.text) << c.text;
  // Every finite text reads back to the same double.
  for (const auto& c : cases) {
    // NaN and the infinities are written as null, so there is no number to read back.
    if (!std::isfinite(c.v)) continue;
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    // -0.0 equals 0.0 in this comparison, so the text check above is what holds the sign.
    EXPECT_EQ(v->as_number().as_double(), c.v) << c.text;
  }
}

TEST(JsonWriterTest, IntegersHaveNoFraction) {
  Writer w;
  w.begin_array();
  w.uinteger(1);
  w.integer(-3);
  w.integer(0);
  w.uinteger(18446744073709551615ull);
  w.integer(INT64_MIN);
  // The method decides the form, not the value: 1 through uinteger gives "1", through number
  // "1.0".
  w.number(1);
  w.end_array();
  EXPECT_EQ(w.str(), "[1,-3,0,18446744073709551615,-9223372036854775808,1.0]");
}

TEST(JsonWriterTest, StringEscaping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"say \"hi\"\\\n", R"("say \"hi\"\\\n")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"/", R"("/")"},
      {"caf\u00e9 \U0001F600\t", "\"caf\u00e9 \U0001F600\\t\""},
      {"\u2028", "\"\u2028\""},
      // Bytes that are not UTF-8 never make the output invalid.
      {"a\xFF" "b\xC3", "\"a\uFFFDb\uFFFD\""},
  };
  for (const auto& c : cases) {
    std::string s;
    append_string(s, c.in);
    EXPECT_EQ(s, c.out);
    auto back = nlohmann::json::parse(s);
    // The ill-formed bytes were replaced by U+FFFD, so that case must parse but cannot give its
    // input back.
    if (c.in.find('\xFF') == std::string::npos) {
      EXPECT_EQ(back.get<std::string>(), c.in);
    }
  }
}

Value sample() {
  Value v = Value::object();
  v.add("a", Value(1));
  // add returns a reference to the stored value, so children are filled in place. Neither
  // reference is used after a later add on v.
  Value& list = v.add("list", Value::array());
  list.push_back(Value(true));
  list.push_back(Value::object());
  list.push_back(Value::array());
  list.push_back(Value("x"));
  v.add("empty", Value::object());
  Value& inner = v.add("o", Value::object());
  inner.add("k", Value(nullptr));
  return v;
}

TEST(JsonWriterTest, CompactLayout) {
  EXPECT_EQ(write(sample()), R"({"a":1,"list":[true,{},[],"x"],"empty":{},"o":{"k":null}})");
  EXPECT_EQ(write(Value::object()), "{}");
  EXPECT_EQ(write(Value(nullptr)), "null");
}

TEST(JsonWriterTest, IndentedLayout) {
  // Empty containers stay on one line even in this layout.
  EXPECT_EQ(write(sample(), Layout::Indented),
            "{\n"
            "  \"a\": 1,\n"
            "  \"list\": [\n"
            "    true,\n"
            "    {},\n"
            "    [],\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"o\": {\n"
            "    \"k\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(write(Value::array(), Layout::Indented), "[]");
  EXPECT_EQ(write(Value(2.0), Layout::Indented), "2.0");
}

TEST(JsonWriterTest, RoundTripsParsedValues) {
  // The duplicate key "z" must survive with both values in their order.
  const char* text = R"({"z":[1,-1,1.5,1e300,"\u0000é"],"z":{},"n":null,"f":false})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  std::string out = write(*v);
  EXPECT_EQ(out, "{\"z\":[1,-1,1.5,1e300,\"\\u0000é\"],\"z\":{},\"n\":null,\"f\":false}");
  auto again = parse(out);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *v);
  auto pretty = parse(write(*v, Layout::Indented));
  ASSERT_TRUE(pretty);
  EXPECT_EQ(*pretty, *v);
}

TEST(JsonWriterTest, SortedKeysAtEveryLevel) {
  auto v = parse(R"({"b":{"y":1,"x":2},"a":[{"d":1,"c":2}]})");
  ASSERT_TRUE(v);
  // Only object keys move; array elements keep their places.
  EXPECT_EQ(write(sorted_keys(*v)), R"({"a":[{"c":2,"d":1}],"b":{"x":2,"y":1}})");
}

}  // namespace
}  // namespace zazuv::json
