/*
 * Checks parsing a whole document into record and body, and writing blocks and ids back into a
 * text. parse is strict and refuses a broken record, while split_lenient still finds the body of
 * such a text. Both treat a fenced block that is not a mapping as prose, and insert_id follows the
 * same rule.
 */
#include "core/project/frontmatter/front_parse.hpp"

#include <gtest/gtest.h>

namespace zazuv::frontmatter {
namespace {

// The key decides the type: title is a text field, so 1984 arrives as a text, while mood has no
// field and lands in extra as a generic value. An empty text and an empty block both give a
// default record, and only has_front_matter tells them apart.
TEST(FrontParseTest, ReadsTheRecordAndTheBody) {
  auto doc = parse("---\r\nid: a\r\ntitle: 1984\r\nmood: dark\r\n---\r\nBody\r\n");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->meta.id, "a");
  EXPECT_EQ(doc->meta.title, "1984");
  EXPECT_EQ(doc->meta.extra.at("mood"), yaml::Generic::of_text("dark"));
  EXPECT_EQ(doc->split.body, "Body\r\n");
  auto nothing = parse(std::string_view{});
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->split.has_front_matter);
  auto empty = parse("---\n---\nBody");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->split.has_front_matter);
  EXPECT_EQ(empty->meta, FrontMatter{});
}

// Two `---` lines can be plain rules in prose. A paragraph, a list, a number or a tagged value
// between them is no record, so nothing is cut from the body. The head may still hold a byte order
// mark, hence the comparison with what follows it.
TEST(FrontParseTest, APlainValueBetweenRulesIsBody) {
  for (std::string text : {"---\nA paragraph of prose.\n---\nMore.\n", "\xEF\xBB\xBF---\n- a\n- b\n---\nx",
                           "---\n42\n---\n", "---\n!scene [a]\n---\n"}) {
    auto doc = parse(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_FALSE(doc->split.has_front_matter) << text;
    EXPECT_EQ(doc->split.body, std::string_view(text).substr(doc->split.head.size())) << text;
    EXPECT_EQ(doc->meta, FrontMatter{});
  }
}

// Each block here has a mapping's look but bad content: a wrong type, broken YAML or a repeated
// key. The body must stay reachable even though parse gives an error.
TEST(FrontParseTest, BrokenFrontMatterIsAnErrorButTheBodyIsFound) {
  for (std::string text : {"---\ntarget: -5\n---\nBody", "---\ntitle: [unclosed\n---\nBody",
                           "---\ntitle: a\ntitle: b\n---\nBody", "---\nkeywords: word\n---\nBody"}) {
    EXPECT_FALSE(parse(text)) << text;
    FrontSplit s = split_lenient(text);
    EXPECT_TRUE(s.has_front_matter);
    EXPECT_EQ(s.body, "Body");
  }
  EXPECT_EQ(split_lenient("---\nProse\n---\nx").body, "---\nProse\n---\nx");
}

TEST(FrontParseTest, RenderMetaWritesTheWholeBlock) {
  FrontMatter fm;
  fm.title = "Chapter One";
  EXPECT_EQ(render_meta(fm), "---\ntitle: Chapter One\n---\n");
  fm.id = "ab12cd34";
  fm.meta["b"] = yaml::Generic::of_int(2);
  fm.meta["a"] = yaml::Generic::of_int(1);
  fm.extra["zeta"] = yaml::Generic::of_bool(true);
  fm.extra["type"] = yaml::Generic::of_text("note");
  std::string block = render_meta(fm);
  EXPECT_EQ(block, "---\nid: ab12cd34\ntitle: Chapter One\nmeta:\n  a: 1\n  b: 2\ntype: note\nzeta: true\n---\n");
  auto back = parse(block + "text");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->meta, fm);
}

// The id becomes the first line of the block and uses the block's own line break; other lines,
// comments included, stay as they are. A byte order mark has to remain at the very start of the
// text, so a new block goes after it.
TEST(FrontParseTest, InsertId) {
  EXPECT_EQ(insert_id("Just text\n", "k3y"), "---\nid: k3y\n---\nJust text\n");
  EXPECT_EQ(insert_id("\xEF\xBB\xBFJust text", "k3y"), "\xEF\xBB\xBF---\nid: k3y\n---\nJust text");
  EXPECT_EQ(insert_id("\xEF\xBB\xBF---\r\ntitle: T # c\r\n---\r\nBody", "k3y"),
            "\xEF\xBB\xBF---\r\nid: k3y\r\ntitle: T # c\r\n---\r\nBody");
  // A block that is really prose gets a block of its own in front.
  EXPECT_EQ(insert_id("---\nProse\n---\n", "k"), "---\nid: k\n---\n---\nProse\n---\n");
}

// Only a top-level key counts, quoted or not: an indented id belongs to another key, and idea
// merely starts with the same letters. read_if_markdown picks its reader by path, gives nothing
// when the record is refused, and matches the extension by case, so `A.MD` yields nothing.
TEST(FrontParseTest, IdLinesAndStoredIds) {
  EXPECT_TRUE(has_id_line("title: x\n'id': a\n"));
  EXPECT_TRUE(has_id_line("\"id\": a"));
  EXPECT_FALSE(has_id_line("title: x\n  id: a\nidea: b\n"));
  EXPECT_EQ(read_if_markdown("manuscript/a.md", "---\nid: x1\n---\nBody"), "x1");
  EXPECT_EQ(read_if_markdown("manuscript/a.md", "---\ntarget: no\n---\n"), std::nullopt);
  EXPECT_EQ(read_if_markdown("manuscript/_folder.yaml", "id: f1\norder: []\n"), "f1");
  EXPECT_EQ(read_if_markdown("manuscript/_folder.yaml", "id: [x]\n"), std::nullopt);
  EXPECT_EQ(read_if_markdown("manuscript/A.MD", "---\nid: x1\n---\n"), std::nullopt);
}

TEST(FrontParseTest, ToYamlText) {
  EXPECT_EQ(codex::to_yaml_text("title", yaml::Value::of_text("Yes: no")), "title: 'Yes: no'\n");
}

}  // namespace
}  // namespace zazuv::frontmatter
