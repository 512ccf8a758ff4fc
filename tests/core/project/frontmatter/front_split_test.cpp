#include "core/project/frontmatter/front_split.hpp"

#include <gtest/gtest.h>

namespace zazuv::frontmatter {
namespace {

TEST(FrontSplitTest, SplitsFencedBlocks) {
  struct Case {
    std::string text;
    std::string head, yaml, body, newline;
  };
  const Case cases[] = {
      {"---\nid: a\n---\nBody", "---\nid: a\n---\n", "id: a\n", "Body", "\n"},
      {"\xEF\xBB\xBF---\r\nid: a\r\n...\r\nBody", "\xEF\xBB\xBF---\r\nid: a\r\n...\r\n", "id: a\r\n", "Body",
       "\r\n"},
      // The closing fence need not use the opening fence's break, and may end the file.
      {"---\r\nid: a\n---", "---\r\nid: a\n---", "id: a\n", "", "\r\n"},
      {"---\nid: a\n---\r", "---\nid: a\n---\r", "id: a\n", "", "\n"},
      {"---\n---\nrest\n", "---\n---\n", "", "rest\n", "\n"},
      // Only the first closing line counts.
      {"---\na: 1\n...\n---\nb\n", "---\na: 1\n...\n", "a: 1\n", "---\nb\n", "\n"},
  };
  for (const auto& c : cases) {
    FrontSplit s = split(c.text);
    EXPECT_TRUE(s.has_front_matter) << c.text;
    EXPECT_EQ(s.head, c.head);
    EXPECT_EQ(s.yaml, c.yaml);
    EXPECT_EQ(s.body, c.body);
    EXPECT_EQ(s.newline, c.newline);
  }
}

TEST(FrontSplitTest, TextsWithoutFrontMatterAreAllBody) {
  const std::string cases[] = {
      "--- \nid: a\n---\nBody",       // blank after the opening dashes
      "---\nid: a\nnever closed\n",   // no closing fence
      "---\nid: a\n--- \nBody",       // a blank after the closing dashes does not close
      "----\n---\n",                  // four dashes are not a fence
      "",
      "plain text",
      "\n---\nid: a\n---\n",          // the fence must open the text
  };
  for (const auto& text : cases) {
    FrontSplit s = split(text);
    EXPECT_FALSE(s.has_front_matter) << text;
    EXPECT_EQ(s.head, "");
    EXPECT_EQ(s.yaml, "");
    EXPECT_EQ(s.body, text);
    EXPECT_EQ(s.newline, "\n");
  }
  FrontSplit marked = split("\xEF\xBB\xBFno fence");
  EXPECT_EQ(marked.head, "\xEF\xBB\xBF");
  EXPECT_EQ(marked.body, "no fence");
}

TEST(FrontSplitTest, FenceWrapsYaml) { EXPECT_EQ(fence("id: a\n"), "---\nid: a\n---\n"); }

}  // namespace
}  // namespace zazuv::frontmatter
