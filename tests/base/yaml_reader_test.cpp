/*
 * Checks how YAML text becomes a Value tree and which texts are refused. Plain scalars are first
 * resolved directly through plain_kind and resolve_plain; the later tests parse whole texts,
 * mostly by way of parse_ok and parse_error. Those two turn the result into a tree or a message,
 * so a test can compare kinds, texts, styles, one-based marks or the wording of an error. The last
 * tests lower single fields of Limits to reach a cap with a short text, and also push against the
 * default caps.
 */
#include "base/yaml/reader.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "base/yaml/schema.hpp"
#include "base/yaml_print.hpp"

namespace zazuv::yaml {
namespace {

// A failed parse is recorded as a non-fatal failure and null is handed back, so the calling test
// still runs on with that null.
Value parse_ok(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text());
  return v ? *v : Value::null();
}

// If the text parses after all, the result is an empty string, so the caller's comparison with a
// message, by equality or by find, fails as well.
std::string parse_error(std::string_view text, const Limits& limits = {}) {
  auto v = parse(text, limits);
  EXPECT_FALSE(v.has_value()) << text;
  return v ? std::string() : v.error().text();
}

TEST(YamlCoreSchema, PlainScalarsResolveByTheCoreSchema) {
  struct Case {
    std::string_view text;
    Kind kind;
  };
  // Near misses sit beside the accepted spellings: `NULL` is null but `nULL` a string, and `.inf`
  // takes a sign where `.nan` does not. A leading zero makes `007` and `-00` strings, while `0`
  // alone is an integer. A decimal number too long for 64 bits falls back to Float; the hex one,
  // 18 digits or 72 bits, has no such fallback and becomes a String.
  const Case cases[] = {
      {"", Kind::Null},        {"~", Kind::Null},         {"null", Kind::Null},     {"Null", Kind::Null},
      {"NULL", Kind::Null},    {"nULL", Kind::String},    {"true", Kind::Bool},     {"True", Kind::Bool},
      {"TRUE", Kind::Bool},    {"false", Kind::Bool},     {"tRUE", Kind::String},   {"yes", Kind::String},
      {"no", Kind::String},    {"on", Kind::String},      {"off", Kind::String},    {"y", Kind::String},
      {"1984", Kind::Int},     {"-12", Kind::Int},        {"+7", Kind::Int},        {"0", Kind::Int},
      {"0x1F", Kind::Int},     {"0o17", Kind::Int},       {"0b101", Kind::String},  {"0x", Kind::String},
      {"007", Kind::String},   {"-00", Kind::String},     {"1.5", Kind::Float},     {".5", Kind::Float},
      {"5.", Kind::Float},     {"1e3", Kind::Float},      {"-2.5E-3", Kind::Float}, {".inf", Kind::Float},
      {"-.Inf", Kind::Float},  {"+.INF", Kind::Float},    {".nan", Kind::Float},    {".NaN", Kind::Float},
      {"-.nan", Kind::String}, {"1_000", Kind::String},   {"12:30", Kind::String},  {"1e", Kind::String},
      {".", Kind::String},     {"0x1G", Kind::String},    {"1.2.3", Kind::String},
      {"99999999999999999999", Kind::Float},  // past 64 bits
      {"0xFFFFFFFFFFFFFFFFFF", Kind::String},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_kind(c.text), c.kind) << "`" << c.text << "`";
  }
}

TEST(YamlCoreSchema, NumbersKeepTheirValues) {
  EXPECT_EQ(resolve_plain("0x1F").as_i64(), 31);
  EXPECT_EQ(resolve_plain("0o17").as_i64(), 15);
  EXPECT_EQ(resolve_plain("-9223372036854775808").as_i64(), INT64_MIN);
  EXPECT_EQ(resolve_plain("18446744073709551615").as_u64(), UINT64_MAX);
  // The number is 2^64-1, which fits as_u64 only, so as_i64 comes back empty instead of wrapping
  // to -1.
  EXPECT_FALSE(resolve_plain("18446744073709551615").as_i64());
  EXPECT_EQ(resolve_plain("-2.5E-3").real, -0.0025);
  EXPECT_EQ(resolve_plain("5.").real, 5.0);
  // Exponents out of range are no error: too large gives infinity, too small gives zero.
  EXPECT_TRUE(std::isinf(resolve_plain("1e999").real));
  EXPECT_EQ(resolve_plain("-1e-999").real, 0.0);
  EXPECT_TRUE(std::isnan(resolve_plain(".nan").real));
  EXPECT_EQ(resolve_plain("-.inf").real, -INFINITY);
}

TEST(YamlReader, ScalarsKeepTheirWrittenTextAndStyle) {
  Value v = parse_ok("title: 1984\nq: '1984'\nd: \"a\\tb\"\nn: ~\nb: no\nf: 0x10\n");
  ASSERT_TRUE(v.is_mapping());
  const Value* title = v.find("title");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->kind, Kind::Int);
  EXPECT_EQ(title->text, "1984");
  EXPECT_EQ(title->mark, (Mark{1, 8}));
  EXPECT_EQ(v.find("q")->kind, Kind::String);
  EXPECT_EQ(v.find("q")->style, Style::SingleQuoted);
  EXPECT_EQ(v.find("d")->text, "a\tb");
  EXPECT_EQ(v.find("d")->style, Style::DoubleQuoted);
  EXPECT_EQ(v.find("n")->kind, Kind::Null);
  EXPECT_EQ(v.find("n")->text, "~");
  EXPECT_EQ(v.find("b")->kind, Kind::String);
  EXPECT_EQ(v.find("f")->as_i64(), 16);
  EXPECT_EQ(v.find("f")->text, "0x10");
}

TEST(YamlReader, MappingsKeepFileOrderAndCollectionsTheirStyle) {
  Value v = parse_ok("zeta: 1\nalpha: [a, b]\nmid:\n  - x\n  - {k: v}\n");
  ASSERT_EQ(v.entries.size(), 3u);
  EXPECT_EQ(v.entries[0].key.text, "zeta");
  EXPECT_EQ(v.entries[1].key.text, "alpha");
  EXPECT_TRUE(v.entries[1].value.flow);
  const Value& mid = v.entries[2].value;
  ASSERT_TRUE(mid.is_sequence());
  EXPECT_FALSE(mid.flow);
  ASSERT_EQ(mid.items.size(), 2u);
  EXPECT_EQ(mid.items[1].find("k")->text, "v");
  // Two spaces, the dash and another space come before the brace, so the item's mark is column 5,
  // not its dash at column 3.
  EXPECT_EQ(mid.items[1].mark, (Mark{5, 5}));
}

TEST(YamlReader, BlockScalarsAndTagsAreTexts) {
  // `|` keeps its line breaks, the last one included, while `>-` joins the lines with a space and
  // drops the final break.
  Value v = parse_ok("a: |\n  one\n  two\nb: >-\n  folded\n  line\nc: !!str 12\nd: !custom 12\ne: !!int 0x0A\n");
  EXPECT_EQ(v.find("a")->text, "one\ntwo\n");
  EXPECT_EQ(v.find("a")->style, Style::Literal);
  EXPECT_EQ(v.find("b")->text, "folded line");
  EXPECT_EQ(v.find("c")->kind, Kind::String);
  EXPECT_EQ(v.find("d")->kind, Kind::Int);  // an application tag reads as untagged
  EXPECT_EQ(v.find("d")->tag, "!custom");
  EXPECT_EQ(v.find("e")->as_i64(), 10);
  EXPECT_NE(parse_error("x: !!int ten\n").find("`ten` is not a valid !!int"), std::string::npos);
}

TEST(YamlReader, EmptyTextsAreNull) {
  EXPECT_TRUE(parse_ok("").is_null());
  EXPECT_TRUE(parse_ok("# only a comment\n").is_null());
  EXPECT_TRUE(parse_ok("---\n...\n").is_null());
  EXPECT_TRUE(parse_ok("\xEF\xBB\xBFk: v\n").is_mapping());
}

TEST(YamlReader, DuplicateKeysAreRefusedWithThePositionOfTheSecond) {
  EXPECT_EQ(parse_error("title: a\nlang: en\ntitle: b\n"), "duplicate key `title` at line 3 column 1");
  EXPECT_EQ(parse_error("t:\n  x: 1\n  'x': 2\n"), "duplicate key `x` at line 3 column 3");
  EXPECT_EQ(parse_error("- {a: 1, a: 2}\n"), "duplicate key `a` at line 1 column 10");
  // Keys are compared by their text: the same key in another quoting repeats it.
  EXPECT_FALSE(parse("1: a\n\"1\": b\n").has_value());
  // The same key in sibling mappings is no repeat.
  EXPECT_TRUE(parse("- a: 1\n- a: 2\n").has_value());
}

TEST(YamlReader, SyntaxErrorsCarryLibyamlsProblemAndPosition) {
  std::string e = parse_error("a: b: c\n");
  // rfind from position 0 is a prefix test, which leaves room for more context behind the
  // position. Column 5 is the second colon.
  EXPECT_EQ(e.rfind("mapping values are not allowed in this context at line 1 column 5", 0), 0u) << e;
  e = parse_error("k: \"unterminated\n");
  EXPECT_NE(e.find("at line"), std::string::npos) << e;
  EXPECT_NE(e.find("while scanning a quoted scalar at line 1 column 4"), std::string::npos) << e;
  e = parse_error("a: 1\nb: \x01\n");
  EXPECT_EQ(e, "control characters are not allowed at line 2 column 4");
  e = parse_error("a: 1\n--- \nb: 2\n");
  EXPECT_EQ(e, "the text holds more than one YAML document at line 2 column 1");
  e = parse_error("? [a, b]\n: c\n");
  EXPECT_EQ(e, "a mapping key must be a scalar at line 1 column 3");
  e = parse_error("a: *nowhere\n");
  EXPECT_EQ(e, "unknown alias `*nowhere` at line 1 column 4");
  EXPECT_FALSE(parse("a: \xC3\x28\n").has_value());  // not UTF-8
}

TEST(YamlReader, AliasesExpandToCopies) {
  Value v = parse_ok("base: &b {x: 1, y: [a]}\nother: *b\n");
  // Equality holds although the two nodes stand on different lines, so it leaves marks out. The
  // copy carries the mark of the alias, not that of the anchored node.
  EXPECT_EQ(*v.find("other"), *v.find("base"));
  EXPECT_EQ(v.find("other")->mark, (Mark{2, 8}));
}

// Depth counts on the expanded tree. In the alias case the mapping, the three lists around `*x`
// and the six inside it make ten levels, though both lines as written stay within eight.
TEST(YamlReader, NestingDeeperThanTheLimitIsRefused) {
  Limits limits;
  limits.max_depth = 8;
  std::string ok(8, '[');
  ok += std::string(8, ']');
  EXPECT_TRUE(parse(ok, limits).has_value());
  std::string deep(9, '[');
  deep += std::string(9, ']');
  EXPECT_EQ(parse_error(deep, limits), "the text nests deeper than 8 levels at line 1 column 9");
  // An alias cannot carry a node past the limit either.
  EXPECT_NE(parse_error("a: &x [[[[[[1]]]]]]\nb: [[[*x]]]\n", limits).find("nests deeper than 8"), std::string::npos);
  // The default limit holds against a flood of brackets.
  std::string flood(100000, '[');
  EXPECT_NE(parse_error(flood).find("nests deeper than 64 levels"), std::string::npos);
}

TEST(YamlReader, AliasBombsAreRefused) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Nine more levels, each ten aliases of the one before: 10^10 values.
  for (char c = 'b'; c <= 'j'; ++c) {
    // For c = 'b' this adds `b: &b [*a, *a, ...]` with ten aliases, so each short line multiplies
    // the expanded count by ten.
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + std::string(1, c) + " [";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  EXPECT_NE(parse_error(bomb).find("aliases expand to more than 100000 values"), std::string::npos);
  // Few values but long ones: the byte budget holds too.
  Limits limits;
  limits.max_alias_bytes = 10000;
  // Twenty aliases of a 1000-byte text make 20000 bytes against a limit of 10000. The closing
  // `end` follows the comma the loop leaves behind.
  std::string wide = "a: &a " + std::string(1000, 'x') + "\nb: [";
  for (int i = 0; i < 20; ++i) wide += "*a, ";
  wide += "end]\n";
  EXPECT_NE(parse_error(wide, limits).find("aliases expand to more than 10000 bytes"), std::string::npos);
  // A few honest aliases are fine.
  EXPECT_TRUE(parse("a: &a [1, 2]\nb: [*a, *a, *a]\n").has_value());
}

TEST(YamlReader, SizeAndNodeCapsHold) {
  Limits limits;
  limits.max_bytes = 16;
  EXPECT_EQ(parse_error("key: a long value here\n", limits), "the text is larger than 16 bytes");
  limits = Limits{};
  limits.max_nodes = 5;
  // Five scalars alone would fit; the list itself counts as a value too and makes six.
  EXPECT_NE(parse_error("[1, 2, 3, 4, 5]", limits).find("more than 5 values"), std::string::npos);
}

}  // namespace
}  // namespace zazuv::yaml
