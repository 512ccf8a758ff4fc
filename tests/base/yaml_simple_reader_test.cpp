// The quick reader of plain one-line-per-key mappings, held against the full
// reader: whatever it takes must come out as the very tree the full reader
// builds (positions, styles and written texts included), and yaml::parse must
// answer every text exactly as the full reader does.

#include "base/yaml/simple_reader.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/yaml/reader.hpp"
#include "base/yaml/writer.hpp"

namespace zazuv::yaml {
namespace {

// yaml::parse must answer as the full reader does: the same tree, or the
// same error.
std::string answer_difference(std::string_view text, const Limits& limits = {}) {
  // An empty result means no difference, so a failing expectation prints what differs. Whether
  // both read is settled first, because only then can either the two errors or the two trees be
  // compared. Trees go through first_difference and not ==, which would overlook a wrong mark.
  auto quick = parse(text, limits);
  auto full = parse_full(text, limits);
  if (quick.has_value() != full.has_value()) return "one reads, the other does not";
  if (!full) return quick.error().text() == full.error().text() ? "" : "the errors differ";
  return first_difference(*quick, *full);
}

TEST(YamlSimpleReader, TakesPlainMappingsAndGivesTheFullReadersTree) {
  // These stay within one key and one value per line but go to the edges of that form: CRLF
  // breaks, blank lines, a missing last newline, flow lists of scalars, and escapes in both
  // quotings. In `a:b c#d` the colon has no space after it and the `#` none before it, so both are
  // plain text. An empty text is taken as well.
  const std::string_view texts[] = {
      "id: k3f9x2ab\ntitle: Scene 12\nstatus: draft\n",
      "id: k3f9x2ab\r\ntitle: Scene 12\r\nstatus: draft\r\n",
      "id: a1\ntitle: Part 1\norder: [b2, c3, d4]\n",
      "order: []\n",
      "keywords: [ storm , 'the sea', \"it's\", New York]\n",
      "title: Café au lait — 日本語 😀\nsynopsis: ends with é\n",
      "keywords: [café, 日本語, 'naïve', x]\n",
      "title: 'It''s ''quoted'''\nlabel: '#1: not a comment'\n",
      "title: \"tab\\there\\nline \\\"q\\\" \\\\ \\x41\\u00e9\\U0001F600 \\/ \\N\\_\\L\\P\\0\\a\\b\\v\\f\\r\\e\\ \"\n",
      "title: ''\nlabel: \"\"\n",
      "target: 1500\nneg: -12\nhex: 0x1F\noct: 0o17\nzero: 007\nbig: 99999999999999999999\n",
      "f: 1.5\ne: -2.5E-3\ninf: -.inf\nnan: .nan\nnul: ~\nn2: null\nt: true\nno: no\n",
      "1: one\ntrue: yes\nnull: x\n0x10: sixteen\n1.5: float key\n",
      "title: a:b c#d [x] {y}, z\nurl: http://example.org/a?b=c\n",
      "title: -x\ntime: 12:30\ndots: ...\ndash: ---\n",
      "title:   spaced  value\n",
      "\n\nid: late\n\ntitle: gaps\n",
      "last: no newline at the end",
      "trashed_from: manuscript/Part 1\nmeta_x: \"\\u2028\"\n",
      "",
      "\n\r\n\n",
  };
  for (std::string_view text : texts) {
    // read_simple is called directly: through parse, a text it turned down would still come out
    // right and the refusal would go unseen.
    auto quick = read_simple(text, {});
    ASSERT_TRUE(quick.has_value()) << text;
    auto full = parse_full(text);
    ASSERT_TRUE(full.has_value()) << text << ": " << full.error().text();
    EXPECT_EQ(first_difference(*quick, *full), "") << text;
  }
}

// No value from read_simple means only that the text is left to the full reader, not that it is
// wrong. `id: x # a comment` is valid YAML, while `id: a` followed by `id: b` repeats a key. So
// each text is checked twice: the quick reader must decline it, and parse must then give the full
// reader's tree or error.
TEST(YamlSimpleReader, LeavesEverythingElseToTheFullReader) {
  const std::string_view texts[] = {
      "# a comment\nid: x\n",          "id: x # a comment\n",       "id: x\n  more: y\n",
      "meta:\n  a: 1\n",               "list:\n- a\n",              "id:\n",
      "id: \n",                         "id:x\n",                    "id : x\n",
      "id: x \n",                       "id: x\ty\n",                "id:\tx\n",
      "id: a\nid: b\n",                 "id: a: b\n",                "id: a:\n",
      "id: !tag x\n",                   "id: &a x\nb: *a\n",         "id: |\n  text\n",
      "id: >\n  text\n",                "id: 'open\n",               "id: \"open\n",
      "id: 'a' b\n",                    "id: \"a\" # c\n",           "id: \"\\q\"\n",
      "id: \"\\ud800\"\n",              "id: \"\\x4\"\n",            "id: [a, [b]]\n",
      "id: [a, {b: c}]\n",              "id: [a,]\n",                "id: [a, , b]\n",
      "id: [a\n",                       "id: [a] x\n",               "id: [a: b]\n",
      "id: [-a]\n",                     "id: {a: b}\n",              "---\nid: x\n",
      "id: x\n...\n",                   "%YAML 1.2\n---\nid: x\n",  "\xEF\xBB\xBFid: x\n",
      "id: caf\xC3\n",                  "id: \xC2\x85\n",            "id: a\rb: c\n",
      "id: \x7F\n",                     "id: \xEF\xBB\xBF\n",        "- a\n- b\n",
      "just a scalar\n",                " id: x\n",                  "id: x\n\t\n",
      "id: - x\n",                      "id: ? x\n",                 "id: @x\n",
      "id: `x`\n",                      "id: %x\n",                  "id: \"a\\\tb\"\n",
  };
  for (std::string_view text : texts) {
    EXPECT_FALSE(read_simple(text, {}).has_value()) << text;
    EXPECT_EQ(answer_difference(text), "") << text;
  }
}

TEST(YamlSimpleReader, LimitsSendTheTextToTheFullReader) {
  Limits shallow;
  // The mapping itself uses up the one level, so a list inside it is too deep while a plain title
  // still passes.
  shallow.max_depth = 1;
  EXPECT_FALSE(read_simple("order: [a]\n", shallow).has_value());
  EXPECT_EQ(answer_difference("order: [a]\n", shallow), "");
  EXPECT_TRUE(read_simple("title: x\n", shallow).has_value());
  Limits few;
  few.max_nodes = 4;
  EXPECT_FALSE(read_simple("order: [a, b]\n", few).has_value());
  EXPECT_EQ(answer_difference("order: [a, b]\n", few), "");
  Limits tiny;
  tiny.max_bytes = 4;
  EXPECT_EQ(answer_difference("title: x\n", tiny), "");
  // A hundred different keys are valid YAML, yet more than the quick reader takes even under the
  // default limits.
  std::string many;
  for (int i = 0; i < 100; ++i) many += fmt::format("k{}: v\n", i);
  EXPECT_FALSE(read_simple(many, {}).has_value());
  EXPECT_EQ(answer_difference(many), "");
}

// Random texts built from the pieces front matter is made of, near misses
// included, and texts our writer makes of random strings: every one is
// answered as the full reader answers it, and both paths are exercised.
TEST(YamlSimpleReader, AnswersRandomTextsAsTheFullReaderDoes) {
  const std::vector<std::string> keys = {"id", "title", "label", "status", "synopsis", "keywords", "target",
                                         "order", "x-y", "a.b", "1", "true", "null", "0x1F", "_", "-k", " id",
                                         "#c", "id ", "k\t", "é"};
  // The usual separator is listed three times to raise its odds; without that, few texts of
  // several lines would be free of a near miss.
  const std::vector<std::string> seps = {": ", ": ", ": ", ":  ", ":", ": \t", "::", " : "};
  const std::vector<std::string> values = {
      "k3f9x2ab", "Scene 7", "draft", "1500", "-3", "007", "0x1F", "1e5", ".inf", "~", "null", "True", "yes",
      "a: b", "a:b", "a #c", "a#b", "-x", "- x", "?x", ":x", "x:", "'it''s'", "'open", "\"a\\nb\"",
      "\"\\u00e9\"", "\"\\ud800\"", "\"\\q\"", "[a, b]", "[]", "[a,b]", "[ a , 'b' ]", "[a, [b]]", "[a,]",
      "[\"x\", y z]", "[a:b]", "[a #b]", "café", "日本", "\xff", "x\ty", "---", "...", "@x", "`x", "%x",
      "!x", "&a x", "*a", "|", ">", "{a: b}", "x ", "", "\"\"", "''", "\xC2\x85", "e\xCC\x81", "\"\\x41\"",
      "[\"\\t\", '\"']"};
  const std::vector<std::string> breaks = {"\n", "\n", "\r\n", "\r", "\n\n", "\n  ", "\n# c\n"};
  const std::string alphabet[] = {"a", "Z", " ", "'", "\"", "\\", ":", "#", "-", "[", "]", ",", "{", "?",
                                  "é", "日", "\n", "\t", "\x01", "\xE2\x80\xA8", "0", "1", ".", "~", "!"};
  // The fixed seed lets a failing round be repeated. Choices are made with % on the raw output
  // because the results of the standard distributions differ between library implementations.
  std::mt19937_64 rng(7);
  auto pick = [&](const auto& pool) -> const std::string& { return pool[rng() % std::size(pool)]; };
  int taken = 0, left = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text;
    const int lines = static_cast<int>(rng() % 5);
    for (int l = 0; l < lines; ++l) {
      text += pick(keys) + pick(seps);
      if (rng() % 3 == 0) {
        std::string raw;
        for (int c = static_cast<int>(rng() % 8); c > 0; --c) raw += pick(alphabet);
        // Up to seven random pieces go through the writer, half of them as a block scalar and half
        // as the first item of a flow list, so the writer's own quoting and escapes reach the
        // quick reader too.
        text += rng() % 2 ? write_text(raw) : write_flow(Value::sequence({Value::of_text(raw), Value::of_text("b")}));
      } else {
        text += pick(values);
      }
      text += rng() % 8 == 0 ? pick(breaks) : "\n";
    }
    // One text in ten loses its last byte, which is usually the final newline.
    if (rng() % 10 == 0 && !text.empty()) text.pop_back();
    if (read_simple(text, {})) ++taken;
    else ++left;
    ASSERT_EQ(answer_difference(text), "") << "`" << text << "`";
  }
  // Guards the comparison itself. If the quick reader declined everything, parse would match the
  // full reader trivially; if it took everything, the handover would go untested. Each side must
  // therefore see more than a tenth of the 6000 rounds.
  EXPECT_GT(taken, 600);
  EXPECT_GT(left, 600);
}

}  // namespace
}  // namespace zazuv::yaml
