/*
 * Checks the path from a web page to a Markdown note: the precheck of its elements, the choice of
 * the readable article, the title, the conversion, and the removal of anything that could run.
 * Small pages built in the code probe one limit or rule each, while saved fixture pages are
 * compared with a stored Markdown file as a whole. extract_article must give what html_to_markdown
 * gives, and is also tried on very deep nesting.
 */
#include "core/clip/html_to_markdown.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/clip/article_thread.hpp"
#include "support/golden.hpp"

namespace zazuv::clip {
namespace {

using testing::fixture_file;

// Gives exactly the asked number of characters, with no spaces. For an odd count the loop goes one
// over, as with 139, where it reaches 140 and resize cuts the last letter.
std::string words(std::size_t chars) {
  std::string out;
  while (out.size() < chars) out += "ab";
  out.resize(chars);
  return out;
}

std::string page_with_text(std::string_view text) {
  return "<html><head><title>T</title></head><body><article><p>" + std::string(text) + "</p></article></body></html>";
}

TEST(HtmlToMarkdown, ConvertsTheFixtureArticle) {
  const auto page = html_to_markdown(fixture_file("clip", "article.html"), "https://news.example/2024/vell/index.html");
  ASSERT_TRUE(page) << static_cast<int>(page.error().failure);
  EXPECT_EQ(page->title, "The Lighthouse Keepers of Vell");
  EXPECT_EQ(page->byline, "Mara Quell");
  EXPECT_EQ(page->site_name, "Harbour Notes");
  // The whole output is compared, so any change in spacing or escaping also means a change to the
  // stored file.
  EXPECT_EQ(page->markdown, fixture_file("clip", "article.md"));
}

TEST(HtmlToMarkdown, NeedsEnoughReadableContent) {
  // 140 characters is the least that counts as an article; 139 is refused with no further detail.
  EXPECT_TRUE(html_to_markdown(page_with_text(words(140)), "https://a.example/x"));
  const auto short_page = html_to_markdown(page_with_text(words(139)), "https://a.example/x");
  ASSERT_FALSE(short_page);
  EXPECT_EQ(short_page.error(), (Failure{ClipFailure::no_article, std::nullopt}));
  // Markup characters do not count.
  EXPECT_FALSE(html_to_markdown(page_with_text(words(139) + " ---- ####"), "https://a.example/x"));
}

TEST(HtmlToMarkdown, RefusesPagesThatFailThePrecheck) {
  std::string deep;
  // 2001 open elements exceed the allowed depth. The article has 500 characters, so length cannot
  // be the cause, and the detail text in the error tells this refusal from that of a short page.
  for (int i = 0; i < 2001; ++i) deep += "<div>";
  const auto page = html_to_markdown(page_with_text(words(500)) + deep, "https://a.example/");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), (Failure{ClipFailure::no_article, std::string(kTooManyElements)}));
}

TEST(HtmlToMarkdown, TitleFallsBackToTheHostAndIsCut) {
  const std::string body = "<body><article><p>" + words(300) + "</p></article></body>";
  // With no title element the host stands in, in lower case and without its port.
  auto page = html_to_markdown("<html>" + body + "</html>", "https://Www.Example.org:8080/a");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, "www.example.org");
  page = html_to_markdown("<html><head><title>" + std::string(300, 'x') + "</title></head>" + body + "</html>",
                          "https://a.example/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, std::string(200, 'x'));
}

TEST(HtmlToMarkdown, NoLiveMarkupReachesTheNote) {
  // Each piece tries another way in: escaped script text, script and data addresses in mixed case
  // or with a leading space, event attributes, and elements that embed or hide content.
  const std::string html =
      "<html><body><article><p>" + words(200) +
      " &lt;script&gt;alert(1)&lt;/script&gt; <a href=' JAVASCRIPT:run()'>go</a> <a href='vbscript:x'>vb</a> "
      "<a href='data:text/html,bad'>a ] b</a> <img src='data:image/png;base64,AAAA' alt='x]y'> "
      "<img src='x.png' onerror='steal()'> <span onmouseover='x()'>hover</span></p>"
      "<object data='x.swf'></object><embed src='y.swf'><template><p>tpl</p></template></article></body></html>";
  const auto page = html_to_markdown(html, "https://a.example/p/");
  ASSERT_TRUE(page);
  // Each '<' in the note must have a backslash before it, so that Markdown shows it as text. The
  // test of at > 0 keeps the look at the character before within the string.
  for (std::size_t at = page->markdown.find('<'); at != std::string::npos; at = page->markdown.find('<', at + 1)) {
    EXPECT_TRUE(at > 0 && page->markdown[at - 1] == '\\') << page->markdown;
  }
  EXPECT_NE(page->markdown.find("\\<script>alert(1)\\</script>"), std::string::npos) << page->markdown;
  // The search respects case, so both spellings of the script scheme are listed.
  for (const char* bad : {"javascript", "JAVASCRIPT", "vbscript", "data:", "onerror", "steal", "swf", "tpl"}) {
    EXPECT_EQ(page->markdown.find(bad), std::string::npos) << bad << "\n" << page->markdown;
  }
  // The picture itself survives without its event attribute. Its relative address is resolved
  // against the page address, and the empty brackets show that it had no alt text.
  EXPECT_NE(page->markdown.find("![](https://a.example/p/x.png)"), std::string::npos) << page->markdown;
}

TEST(ExtractArticle, RunsOnItsOwnThreadWithTheSameResult) {
  const std::string html = fixture_file("clip", "article.html");
  // The complete results are compared, so a failure on one path only would also show.
  EXPECT_EQ(extract_article(html, "https://news.example/2024/vell/index.html"),
            html_to_markdown(html, "https://news.example/2024/vell/index.html"));
}

TEST(ExtractArticle, DeepButAllowedPagesConvert) {
  std::string html = "<html><body>";
  // Just under the depth that the precheck refuses, so the page must get all the way through the
  // conversion.
  for (int i = 0; i < 1990; ++i) html += "<div>";
  html += "<p>" + words(600) + "</p>";
  const auto page = extract_article(html, "https://a.example/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->markdown, words(600) + "\n");
}

}  // namespace
}  // namespace zazuv::clip

namespace zazuv::clip {
namespace {

// A page saved from a real site, written by nobody here.
TEST(HtmlToMarkdown, ReadsARealSavedArticlePage) {
  // The address passed in is the page's own, since relative links in the saved copy are resolved
  // against it.
  const auto page = html_to_markdown(fixture_file("clip/real", "daringfireball-colophon.html"),
                                     "https://daringfireball.net/colophon/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, "Daring Fireball: Colophon");
  EXPECT_EQ(page->markdown, fixture_file("clip/real", "daringfireball-colophon.md"));
}

}  // namespace
}  // namespace zazuv::clip

namespace zazuv::clip {
namespace {

// An unclosed data link whose text takes in a picture and a list.
TEST(HtmlToMarkdown, ALinkWithAPictureInsideStillLosesItsDataTarget) {
  // The link is never closed and a list opens inside it, so its text spans several blocks. The 300
  // characters before it keep the page above the minimum length.
  const std::string html = "<html><body><article><p>" + words(300) +
                           " <a href='data:text/html,boo'>data <img src='/x.png' alt='x'> link<ul><li>" + words(50) +
                           "</li></ul></article></body></html>";
  const auto page = html_to_markdown(html, "https://a.example/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->markdown.find("data:"), std::string::npos) << page->markdown;
  // Only the link target is lost; the picture inside stays, with its address made absolute.
  EXPECT_NE(page->markdown.find("![x](https://a.example/x.png)"), std::string::npos) << page->markdown;
}

}  // namespace
}  // namespace zazuv::clip
