/*
 * Pins down how find_image_links picks Markdown image links out of text and how image_target_set
 * narrows them to pictures under _assets. The table cases go through targets, which keeps just the
 * destinations in scan order. Tests that care about byte offsets call the scanner directly and cut
 * the text with start and end.
 */
#include "core/assets/image_scan.hpp"

#include <gtest/gtest.h>

namespace zazuv::assets {
namespace {

std::vector<std::string> targets(std::string_view text) {
  std::vector<std::string> out;
  for (const ImageLink& l : find_image_links(text)) out.push_back(l.target);
  return out;
}

TEST(ImageLinks, FindsLinksWithTheirPlaceAltAndTarget) {
  const std::string text = "A ![map [old]](../_assets/map.png \"The map\") and ![](<a b.png>).";
  auto links = find_image_links(text);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].alt, "map [old]");
  EXPECT_EQ(links[0].target, "../_assets/map.png");
  EXPECT_EQ(text.substr(links[0].start, links[0].end - links[0].start),
            "![map [old]](../_assets/map.png \"The map\")");
  EXPECT_EQ(links[1].alt, "");
  EXPECT_EQ(links[1].target, "a b.png");
  // The full stop is the text's last byte, so end lies one past the closing parenthesis.
  EXPECT_EQ(links[1].end, text.size() - 1);
}

TEST(ImageLinks, CasesOfTheScan) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // A closing fence must be at least as long as the opening one and carry no text: "``` x" leaves
  // the fence open and hides the link below it.
  const Case cases[] = {
      {"![a](x(1).png)", {"x(1).png"}},
      {"![a](x\\).png)", {"x).png"}},
      {"![a](  \n x.png\n )", {"x.png"}},
      {"![a]()", {""}},
      {"![a](x.png 'title' )", {"x.png"}},
      {"![a](x.png (title))", {"x.png"}},
      {"![a](x.png \"open)", {}},
      {"![a] (x.png)", {}},
      {"![a](<x\n.png>)", {}},
      {"\\![a](x.png)", {}},
      {"`![a](x.png)` ![b](y.png)", {"y.png"}},
      {"``![a](`x`.png)`` ![b](y.png)", {"y.png"}},
      {"![a `]` b](x.png)", {"x.png"}},
      {"![![inner](i.png)](o.png)", {"o.png"}},
      {"![unclosed ![b](y.png)", {"y.png"}},
      {"```\n![a](x.png)\n```\n![b](y.png)", {"y.png"}},
      {"~~~~\n![a](x.png)\n~~~\n![b](y.png)\n~~~~\n![c](z.png)", {"z.png"}},
      {"    ```\n![a](x.png)", {"x.png"}},
      {"```\n![a](x.png)\n``` x\n![b](y.png)", {}},
      {"![é](é.png)", {"é.png"}},
  };
  for (const Case& c : cases) EXPECT_EQ(targets(c.text), c.want) << c.text;
}

TEST(ImageLinks, FencesKeepOffsets) {
  // The é takes two bytes, so offsets counted in characters would cut the wrong slice.
  const std::string text = "```\n\xC3\xA9 ![a](x.png)\n```\n![b](y.png)";
  auto links = find_image_links(text);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(text.substr(links[0].start, links[0].end - links[0].start), "![b](y.png)");
}

TEST(ImageTargets, OnlyDistinctPicturesUnderAssets) {
  const std::string body =
      "![a](../_assets/a.png) ![again](../_assets/a.png) ![b](pics/_assets/b.JPG) ![c](c.png) "
      "![d](https://x.org/_assets/d.png) ![e](../_assets/notes.txt) ![f](/_assets/f.png)";
  // The repeated a.png is listed once, and b.JPG loses the folder before _assets but keeps its
  // case.
  EXPECT_EQ(image_target_set("manuscript/s.md", body), (std::vector<std::string>{"_assets/a.png", "_assets/b.JPG"}));
}

}  // namespace
}  // namespace zazuv::assets
