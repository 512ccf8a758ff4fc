/*
 * Pins down YAML helpers that work on raw lines and never parse a document. Text is cut by
 * split_lines, each piece keeping its own ending, and the pieces or single lines go to the yaml
 * and format functions. The index found by find_key_line is where block_end starts. The quoting
 * cases matter most: a hash or brace inside quotes is content, not syntax.
 */
#include "core/project/project_file/yaml_lines.hpp"

#include <gtest/gtest.h>

namespace zazuv {
namespace {

TEST(YamlLinesTest, SplitKeepsEveryByte) {
  // Mixed endings and a last line with none: the blank line becomes its own piece "\n", and
  // joining restores the text exactly.
  const std::string text = "a: 1\r\nb: 2\n\nc: 3";
  Lines lines = yaml::split_lines(text);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a: 1\r\n");
  EXPECT_EQ(lines[2], "\n");
  EXPECT_EQ(lines[3], "c: 3");
  EXPECT_EQ(yaml::join_lines(lines), text);
  EXPECT_TRUE(yaml::split_lines("").empty());
}

TEST(YamlLinesTest, KeyLinesAndBlocks) {
  Lines lines = yaml::split_lines(
      "title: x\ntitles: y\ntargets:\n  project: 5\n\tsession: 2\n\n  stray: 1\ntargets2: 3\n"
      "meta:\r\n");
  EXPECT_TRUE(format::find_key_line(lines, "title").unique());
  EXPECT_EQ(format::find_key_line(lines, "title").index, 0u);
  auto t = format::find_key_line(lines, "targets");
  ASSERT_TRUE(t.unique());
  // Blank lines end a block, tab-indented lines continue it.
  EXPECT_EQ(format::block_end(lines, t.index), 5u);
  EXPECT_TRUE(format::find_key_line(lines, "meta").unique());
  EXPECT_EQ(format::find_key_line(lines, "lang").state, format::KeyLine::State::missing);
  Lines twice = yaml::split_lines("a: 1\na:\n");
  EXPECT_EQ(format::find_key_line(twice, "a").state, format::KeyLine::State::ambiguous);
  EXPECT_FALSE(yaml::holds_key(" a: 1", "a"));
  EXPECT_TRUE(yaml::holds_key("a:\t1", "a"));
  // Here the colon needs white space or the line end after it, whereas top_level_key accepts a:b.
  EXPECT_FALSE(yaml::holds_key("a:1", "a"));
}

TEST(YamlLinesTest, TopLevelKey) {
  struct Case {
    std::string line;
    std::optional<std::string_view> key;
  };
  const Case cases[] = {
      {"title: x", "title"}, {"a:b", "a"},   {" title: x", std::nullopt}, {"#c: 1", std::nullopt},
      {"- a: 1", std::nullopt}, {":x", std::nullopt}, {"plain", std::nullopt}, {"a b: 1", std::nullopt},
      {"\"a\": 1", std::nullopt}, {"\ta: 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml::top_level_key(c.line), c.key) << c.line;
}

TEST(YamlLinesTest, TrailingComments) {
  struct Case {
    std::string line, comment;
  };
  const Case cases[] = {
      {"title: Night  # working title\n", "  # working title"},
      {"title: a#b", ""},
      {"title: \"a # b\" # c\r\n", " # c"},
      {"title: 'it''s # x' # c", " # c"},
      {"title: don't # c", " # c"},  // a quote inside a word opens nothing
      {"tags: [a, # b]", ""},          // inside brackets
      {"m: {a: 1} #c", " #c"},
      {"# whole line", ""},
      {"a: \"x\\\" # y\" #z", " #z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format::trailing_comment(c.line), c.comment) << c.line;
  EXPECT_EQ(format::strip_line_comment("#c"), "#c");
  EXPECT_EQ(format::strip_line_comment("  # c\n"), "  # c");
  // The same hash at column 0 gives an empty result in the table above, as no white space precedes
  // it.
  EXPECT_EQ(format::trailing_comment("  # c"), "  # c");
}

TEST(YamlLinesTest, SpaceFlowBraces) {
  EXPECT_EQ(format::space_flow_braces("{type: choice, name: Mood}"), "{ type: choice, name: Mood }");
  EXPECT_EQ(format::space_flow_braces("{a: {}}"), "{ a: {} }");
  EXPECT_EQ(format::space_flow_braces("{a: '{x}', b: \"}\\\"{\"}"), "{ a: '{x}', b: \"}\\\"{\" }");
  // An apostrophe inside a plain scalar opens no quote, and an escaped quote
  // inside single quotes does not close: neither may space a quoted brace.
  EXPECT_EQ(format::space_flow_braces("{k: it's, v: '{x}'}"), "{ k: it's, v: '{x}' }");
  EXPECT_EQ(format::space_flow_braces("{v: 'it''s {x}', w: {}}"), "{ v: 'it''s {x}', w: {} }");
}

TEST(YamlLinesTest, BlankAndIndent) {
  EXPECT_TRUE(yaml::is_blank_or_comment("   \r\n"));
  EXPECT_TRUE(yaml::is_blank_or_comment("  # c"));
  EXPECT_FALSE(yaml::is_blank_or_comment("  a: # c"));
  // Only leading spaces count, and a tab stops the count.
  EXPECT_EQ(yaml::indent_width("   \ta"), 3u);
  EXPECT_EQ(yaml::indent_width("\t a"), 0u);
}

}  // namespace
}  // namespace zazuv
