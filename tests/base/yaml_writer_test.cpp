/*
 * Checks that what the writer puts out reads back as the value it was given, and that the spelling
 * is the expected one. Most tests build a Value, write it as a block document, a flow text or a
 * single scalar, and parse the result again for comparison. Others pin the exact output, since a
 * round trip alone would accept needless quotes or another layout. The last test sends a tree
 * through Generic, where the order of keys in the file is given up.
 */
#include "base/yaml/writer.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "base/yaml/generic.hpp"
#include "base/yaml/reader.hpp"
#include "base/yaml_print.hpp"

namespace zazuv::yaml {
namespace {

// Texts that stress the plain/quoted decision in both contexts.
const std::string_view kTexts[] = {
    "", " ", "plain", "two words", "1984", "007", "-5", "+5", "1.5", "1e3", ".inf", ".nan", "~", "null",
    "Null", "true", "False", "yes", "no", "on", "off", "0x1F", "0o7", "a: b", "a:b", "a:", ":a", ": a",
    "-", "- a", "-a", "--", "---", "--- x", "...", "? x", "?x", "a #b", "a#b", "#a", "[a]", "a, b",
    "{x}", "a]", "&a", "*a", "!t", "|", ">", "%x", "@x", "`x", "'q'", "\"dq\"", "don't", "'tis",
    "\"", "a'b\"c", " lead", "trail ", "tab\there", "line\nbreak", "crlf\r\n", "\\back", "ü ñ 日本",
    "emoji 😀", "nbsp\xC2\xA0x", "nel\xC2\x85x", "ls\xE2\x80\xA8x", "bom\xEF\xBB\xBFx", "bell\x07",
    "del\x7F", "nul", std::string_view("a\0b", 3), "c1\xC2\x9Fx", "x\xEF\xBF\xBEy", "long " "key ",
};

TEST(YamlWriter, EveryWrittenTextReadsBackEqualInBlockAndFlow) {
  for (std::string_view t : kTexts) {
    std::string text(t);
    Value doc = Value::mapping();
    // The same text serves as key, value and list item, as each place has its own rules for plain
    // scalars. The key `list` is added next, so kTexts must not contain that word: the reader
    // would refuse it as a duplicate.
    doc.add(text, Value::of_text(text));
    Value list = Value::sequence({Value::of_text(text), Value::of_text(text)});
    doc.add("list", list);
    for (const std::string& written : {write_document(doc), write_flow(doc) + "\n"}) {
      auto back = parse(written);
      ASSERT_TRUE(back.has_value()) << "`" << text << "` as\n" << written << back.error().text();
      // Kinds count here: the text `1984` written without quotes would come back as an integer and
      // fail.
      EXPECT_EQ(*back, doc) << "`" << text << "` as\n" << written;
    }
    // Every scalar stays on one line.
    EXPECT_EQ(write_text(text).find('\n'), std::string::npos) << text;
    EXPECT_EQ(write_text(text, Context::Flow).find('\n'), std::string::npos) << text;
  }
}

TEST(YamlWriter, TextsArePlainWhereTheyCanBeAndQuotedAsTheRulesSay) {
  struct Case {
    std::string_view text;
    std::string_view block;
    std::string_view flow;
  };
  // The two columns differ where a character has a meaning only inside brackets, as the comma in
  // `a, b` does. Quotes are single by default and double when the text needs an escape or, being
  // quoted at all, holds an apostrophe: `don't` stays plain, `'tis` does not. `007` is quoted
  // although this reader resolves it to a string anyway, while `no` is left plain.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"two words", "two words", "two words"},
      {"no", "no", "no"},
      {"1984", "'1984'", "'1984'"},
      {"007", "'007'", "'007'"},
      {"true", "'true'", "'true'"},
      {"~", "'~'", "'~'"},
      {"", "''", "''"},
      {"a, b", "a, b", "'a, b'"},
      {"a:b", "a:b", "'a:b'"},
      {"a: b", "'a: b'", "'a: b'"},
      {"-a", "-a", "-a"},
      {"- a", "'- a'", "'- a'"},
      {"a #b", "'a #b'", "'a #b'"},
      {" lead", "' lead'", "' lead'"},
      {"don't", "don't", "don't"},
      {"'tis", "\"'tis\"", "\"'tis\""},
      {"it's: here", "\"it's: here\"", "\"it's: here\""},
      {"line\nbreak", "\"line\\nbreak\"", "\"line\\nbreak\""},
      {"tab\there", "\"tab\\there\"", "\"tab\\there\""},
      {"bell\x07", "\"bell\\a\"", "\"bell\\a\""},
      {"c1\xC2\x9F", "\"c1\\x9F\"", "\"c1\\x9F\""},
      {"bom\xEF\xBB\xBF", "\"bom\\uFEFF\"", "\"bom\\uFEFF\""},
      {"ü ñ 日本", "ü ñ 日本", "ü ñ 日本"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_text(c.text, Context::Block), c.block) << c.text;
    EXPECT_EQ(write_text(c.text, Context::Flow), c.flow) << c.text;
  }
  // Bytes that are not UTF-8 cannot be written; they become U+FFFD.
  EXPECT_EQ(write_text("a\xFF"), "\"a\\uFFFD\"");
}

TEST(YamlWriter, NumbersAndOtherScalarsReadBackToTheirValues) {
  const Value values[] = {
      Value::null(),          Value::of_bool(true),     Value::of_bool(false),     Value::of_int(0),
      Value::of_int(-42),     Value::of_int(INT64_MIN), Value::of_uint(UINT64_MAX), Value::of_float(2.0),
      Value::of_float(-0.0),  Value::of_float(0.1),     Value::of_float(1e22),      Value::of_float(-1.5e-7),
      Value::of_float(INFINITY), Value::of_float(-INFINITY), Value::of_float(NAN),
  };
  for (const Value& v : values) {
    std::string written = write_scalar(v);
    auto back = parse(written);
    ASSERT_TRUE(back.has_value()) << written;
    // The list includes NaN, so this relies on Value equality treating NaN as equal to itself,
    // unlike == on doubles.
    EXPECT_EQ(*back, v) << written;
  }
  // Without the `.0` the text would read back as an integer.
  EXPECT_EQ(write_scalar(Value::of_float(2.0)), "2.0");
  EXPECT_EQ(write_scalar(Value::null()), "null");
}

TEST(YamlWriter, DocumentsUseBlockMappingsAndFlowListsOfScalars) {
  Value doc = Value::mapping();
  doc.add("format", Value::of_int(1));
  doc.add("title", Value::of_text(""));
  // The reference points into doc and is used only before the next doc.add, so nothing depends on
  // it staying valid while doc grows.
  Value& targets = doc.add("targets", Value::mapping());
  targets.add("project", Value::null());
  targets.add("unit", Value::of_text("words"));
  doc.add("labels", Value::sequence({Value::of_text("scene"), Value::of_text("chapter")}));
  doc.add("empty", Value::sequence());
  doc.add("none", Value::mapping());
  Value tag = Value::mapping();
  tag.add("id", Value::of_text("final"));
  tag.add("tags", Value::sequence({Value::of_text("a")}));
  Value nested = Value::mapping();
  nested.add("deep", Value::of_int(2));
  tag.add("more", nested);
  doc.add("statuses", Value::sequence({Value::of_text("draft"), tag}));
  doc.add("grid", Value::sequence({Value::sequence({tag}), Value::sequence({Value::of_int(1)})}));
  // A list of scalars stays on one line; a mapping among the items, as in `statuses`, turns the
  // list into block form. In `grid` the inner lists are decided one by one: the first opens with
  // `- - id`, the second stays `[1]`.
  const std::string expected =
      "format: 1\n"
      "title: ''\n"
      "targets:\n"
      "  project: null\n"
      "  unit: words\n"
      "labels: [scene, chapter]\n"
      "empty: []\n"
      "none: {}\n"
      "statuses:\n"
      "  - draft\n"
      "  - id: final\n"
      "    tags: [a]\n"
      "    more:\n"
      "      deep: 2\n"
      "grid:\n"
      "  - - id: final\n"
      "      tags: [a]\n"
      "      more:\n"
      "        deep: 2\n"
      "  - [1]\n";
  EXPECT_EQ(write_document(doc), expected);
  auto back = parse(expected);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, doc);
  // An empty text would read back as null, so an empty mapping needs its braces.
  EXPECT_EQ(write_document(Value::mapping()), "{}\n");
  EXPECT_EQ(write_flow(tag), "{id: final, tags: [a], more: {deep: 2}}");
  Value aliases = Value::sequence({Value::of_text("Bob"), Value::mapping()});
  aliases.items[1].add("text", Value::of_text("Rob"));
  aliases.items[1].add("case", Value::of_text("sensitive"));
  EXPECT_EQ(write_flow_entry("aliases", aliases), "aliases: [Bob, {text: Rob, case: sensitive}]");
  EXPECT_EQ(write_entry("order", Value::sequence({Value::of_text("a1"), Value::of_text("b2")})), "order: [a1, b2]\n");
}

TEST(YamlWriter, KeysPastTheImplicitKeyLimitUseTheExplicitForm) {
  std::string key(1500, 'k');
  Value doc = Value::mapping();
  doc.add(key, Value::of_text("v"));
  // The list receives a copy of doc as it is now, so the long key also appears one level down.
  // YAML limits an implicit key to 1024 characters, and this one has 1500.
  doc.add("list", Value::sequence({doc}));
  for (const std::string& written : {write_document(doc), write_flow(doc)}) {
    auto back = parse(written);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, doc);
  }
}

TEST(YamlWriter, KeysThatAreNotTextsKeepTheirSpelling) {
  // Keys are compared by text, so `0x10` and `16` can stand side by side. If the writer normalized
  // numbers or nulls, such pairs would collapse into one spelling and the reader would refuse the
  // duplicate.
  const char* text = "0x10: a\n16: b\n~: c\n!!null '': d\nnull: e\n1.0: f\n1.00: g\n";
  auto v = parse(text);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  for (const std::string& written : {write_document(*v), write_flow(*v)}) {
    auto back = parse(written);
    ASSERT_TRUE(back.has_value()) << written << "\n" << back.error().text();
    EXPECT_EQ(*back, *v) << written;
  }
}

TEST(YamlGeneric, MappingsComeOutInKeyOrder) {
  auto v = parse("zeta: 1\nAlpha: [b, {y: 1, x: 2}]\nalpha: ~\n1: one\n");
  ASSERT_TRUE(v.has_value());
  Generic g = to_generic(*v);
  ASSERT_TRUE(g.as_map());
  // Keys sort by byte value: digits, then capitals, then small letters. The integer key 1 has
  // become a text and is therefore quoted, and `~` comes out as `null`.
  EXPECT_EQ(write_document(to_value(g)), "'1': one\nAlpha:\n  - b\n  - x: 2\n    y: 1\nalpha: null\nzeta: 1\n");
  // Read again, the loose value is the same.
  auto again = parse(write_document(to_value(g)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(to_generic(*again), g);
  EXPECT_EQ(Generic::of_float(NAN), Generic::of_float(NAN));
  EXPECT_EQ(Generic::of_uint(5), Generic::of_int(5));
  EXPECT_NE(Generic::of_int(5), Generic::of_float(5.0));
}

}  // namespace
}  // namespace zazuv::yaml
