/*
 * Checks how links are resolved against a page address, how addresses are split, and how pages are
 * parsed and queried by selectors. Each test calls the functions directly with literal input, so
 * none needs a network or a project. The selector test parses one small page, counts matches over
 * its elements and only then removes some, since the removal changes the tree the earlier counts
 * rely on.
 */
#include <gtest/gtest.h>

#include "core/clip/dom.hpp"
#include "core/clip/selector.hpp"
#include "core/clip/url_text.hpp"

namespace zazuv::clip {
namespace {

TEST(ResolveLink, FollowsReferenceResolution) {
  // The base has both a query and a fragment, so the cases show which parts survive: an empty link
  // keeps ?q=1 but drops #f, and ../../../../g climbs past /b/ and stops at the root.
  const char* base = "https://a.example/b/c/d.html?q=1#f";
  struct Case {
    const char* link;
    const char* out;
  } cases[] = {
      {"g.png", "https://a.example/b/c/g.png"},
      {"./g", "https://a.example/b/c/g"},
      {"../g", "https://a.example/b/g"},
      {"../../../../g", "https://a.example/g"},
      {"/g?x=1", "https://a.example/g?x=1"},
      {"//cdn.example/p.png", "https://cdn.example/p.png"},
      {"?y", "https://a.example/b/c/d.html?y"},
      {"#top", "https://a.example/b/c/d.html?q=1#top"},
      {"", "https://a.example/b/c/d.html?q=1"},
      {" g\n.png ", "https://a.example/b/c/g.png"},
      {"HTTP://X.example/a/./b/../c", "http://X.example/a/c"},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_link(base, c.link), c.out) << c.link;
  EXPECT_EQ(resolve_link("https://a.example", "g"), "https://a.example/g");
  EXPECT_EQ(resolve_link("not absolute", "g"), std::nullopt);
}

TEST(UrlParts, HostAndLastSegment) {
  EXPECT_EQ(url_host("https://user@Www.Example.org:8080/a"), "www.example.org");
  EXPECT_EQ(url_host("http://[::1]:9/x"), "[::1]");
  EXPECT_EQ(url_host("mailto:x@y"), "");
  EXPECT_EQ(path_file_name("https://a.example/dir/My%20Notes%2Etxt?x=1"), "My Notes.txt");
  EXPECT_EQ(path_file_name("https://a.example/dir/"), "");
  // %FF decodes to a byte that is not valid UTF-8 and becomes U+FFFD; %zz is no escape and stays.
  EXPECT_EQ(path_file_name("https://a.example/%FF%zz"), "\uFFFD%zz");
}

TEST(Selector, MatchesTypesAndAttributes) {
  auto doc = parse_html(
      "<iframe></iframe><meta http-equiv=refresh><meta name=x><div id=main class='a b'><p data-x='hello'>t</p></div>",
      100);
  ASSERT_TRUE(doc);
  auto count = [&](std::string_view sel) {
    auto s = Selector::parse(sel);
    EXPECT_TRUE(s) << sel;
    std::size_t n = 0;
    // A selector that fails to parse adds nothing, so the count stays 0 instead of dereferencing
    // an empty result.
    for (Node* e : elements_below(doc->root())) n += s && s->matches(*e);
    return n;
  };
  EXPECT_EQ(count("iframe, meta[http-equiv]"), 2u);
  EXPECT_EQ(count("META"), 2u);
  EXPECT_EQ(count("div#main.b"), 1u);
  EXPECT_EQ(count(".c"), 0u);
  EXPECT_EQ(count("[data-x^=hel]"), 1u);
  EXPECT_EQ(count("p[data-x*='ll']"), 1u);
  EXPECT_EQ(count("*"), doc->element_count());
  for (const char* bad : {"", "div,", "[x", "a > b", "p[x|=y]"}) EXPECT_FALSE(Selector::parse(bad)) << bad;
  // The p sits inside the div, so it goes with its parent.
  remove_matching(doc->root(), *Selector::parse("div, iframe"));
  EXPECT_EQ(count("p"), 0u);
  EXPECT_EQ(count("iframe"), 0u);
}

TEST(ParseHtml, RefusesTooManyElements) {
  std::string html;
  for (int i = 0; i < 50; ++i) html += "<span></span>";
  EXPECT_TRUE(parse_html(html, 60));  // html, head and body come on top
  EXPECT_FALSE(parse_html(html, 50));
}

}  // namespace
}  // namespace zazuv::clip
