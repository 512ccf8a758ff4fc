#include "core/clip/element_precheck.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zazuv::clip {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ElementPrecheck, CountsOpeningTagsUpToTheLimit) {
  EXPECT_TRUE(precheck_elements(repeat("<br>", kMaxOpeningTags)));  // br never adds depth
  EXPECT_FALSE(precheck_elements(repeat("<br>", kMaxOpeningTags + 1)));
  EXPECT_TRUE(precheck_elements(repeat("<span></span>", kMaxOpeningTags)));
  EXPECT_FALSE(precheck_elements(repeat("<span></span>", kMaxOpeningTags) + "<b>"));
}

TEST(ElementPrecheck, LimitsNestingDepth) {
  EXPECT_TRUE(precheck_elements(repeat("<div>", kMaxElementDepth)));
  EXPECT_FALSE(precheck_elements(repeat("<div>", kMaxElementDepth + 1)));
  // Listed elements whose end tags pages leave out never count.
  EXPECT_TRUE(precheck_elements(repeat("<p><li><td>", kMaxElementDepth + 1)));
  EXPECT_TRUE(precheck_elements(repeat("<div></div>", kMaxElementDepth + 1)));
}

TEST(ElementPrecheck, SkipsCommentsAndRawTextContents) {
  const std::string deep = repeat("<div>", kMaxElementDepth + 1);
  EXPECT_TRUE(precheck_elements("<!--" + deep + "-->"));
  EXPECT_TRUE(precheck_elements("<!--" + deep));  // unclosed comment: the rest is comment
  for (const char* raw : {"script", "style", "textarea", "title", "SCRIPT"}) {
    EXPECT_TRUE(precheck_elements(std::string("<") + raw + ">" + deep + "</" + raw + ">")) << raw;
  }
  // After the raw text ends, scanning goes on.
  EXPECT_FALSE(precheck_elements("<script>x</script>" + deep));
}

TEST(ElementPrecheck, IgnoresTextThatIsNoTag) {
  EXPECT_TRUE(precheck_elements(repeat("< div 1<2 <3x <", 200'000)));
  EXPECT_TRUE(precheck_elements(repeat("</>", 10)));
}

// End tags that close nothing, end tags of raw-text elements and "/>" on
// ordinary elements must not hide real nesting: the parser would build the
// deep tree all the same.
TEST(ElementPrecheck, StrayEndTagsDoNotHideNesting) {
  EXPECT_FALSE(precheck_elements(repeat("<div></span>", kMaxElementDepth + 1)));
  EXPECT_FALSE(precheck_elements(repeat("<div><script></script>", kMaxElementDepth + 1)));
  EXPECT_FALSE(precheck_elements(repeat("<div/>", kMaxElementDepth + 1)));
  // Inside SVG "/>" does close the element.
  EXPECT_TRUE(precheck_elements("<svg>" + repeat("<path d='x'/>", kMaxElementDepth + 1) + "</svg>"));
  // An end tag closes what was opened inside its element too.
  EXPECT_TRUE(precheck_elements(repeat("<div><span><i></div>", kMaxElementDepth + 1)));
}

}  // namespace
}  // namespace zazuv::clip
