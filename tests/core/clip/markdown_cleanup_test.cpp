/*
 * Checks the text helpers that tidy converted Markdown: removing needless backslashes, dropping
 * links that carry scripts or data, counting readable characters and cleaning page metadata. Each
 * test feeds short strings to one helper and compares the exact result.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/clip/html_to_markdown.hpp"

namespace zazuv::clip {
namespace {

TEST(UnescapeMarkdown, FollowsTheRuleOfEachCharacter) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(say \"hi\" \(now\))", R"(say "hi" (now))"},
      {R"(wow\! and \![x])", R"(wow! and \![x])"},
      {R"(\# heading)", R"(\# heading)"},
      {R"(issue \#4 and 1\+1)", R"(issue #4 and 1+1)"},
      {R"(   \+ item)", R"(   \+ item)"},
      {R"(1986\. A year)", R"(1986\. A year)"},
      {R"(1986\.)", R"(1986\.)"},
      {R"(1986\.5)", R"(1986.5)"},
      {R"(v2\. next)", R"(v2. next)"},
      {R"(\. dot)", R"(. dot)"},
      {R"(\* \_ \[ \] \\)", R"(\* \_ \[ \] \\)"},
      {R"(`code \(x\)` then \(y\))", R"(`code \(x\)` then (y))"},
      {"```\n\\(kept\\)\n```\n\\(gone\\)", "```\n\\(kept\\)\n```\n(gone)"},
      {"`open\n\\(new line\\)", "`open\n(new line)"},
      {"ends with \\", "ends with \\"},
  };
  for (const Case& c : cases) EXPECT_EQ(unescape_markdown(c.in), c.out) << c.in;
}

TEST(ScriptLinks, AreReplacedByTheirText) {
  // The target ends at the first closing bracket, so the second one of alert(1)) stays behind as
  // text.
  EXPECT_EQ(drop_script_links("[a](javascript:alert(1)) [b](  VBScript:x) [c](Data:text/html,x)"),
            "a) b c");
  EXPECT_EQ(drop_script_links("![pic](data:image/png;base64,AAAA)"), "!pic");
  EXPECT_EQ(drop_script_links("[ok](https://example.org/a)"), "[ok](https://example.org/a)");
}

TEST(ContentChars, LeavesOutMarkupAndLinkTargets) {
  // Only a, b, c and d count.
  EXPECT_EQ(content_chars("# **a_b** `c` > - | \\ ! [d](https://example.org/very/long)"), 4u);
  EXPECT_EQ(content_chars("\u00e9t\u00e9 \u2003x"), 4u);  // code points, Unicode spaces
}

TEST(CleanMetaText, FoldsCutsAndDropsEmpty) {
  EXPECT_EQ(clean_meta_text("  Jane \n\t Doe "), "Jane Doe");
  EXPECT_EQ(clean_meta_text(" \n "), std::nullopt);
  EXPECT_EQ(clean_meta_text(std::string(300, 'x'))->size(), 200u);
}

}  // namespace
}  // namespace zazuv::clip
