/*
 * Checks the handling of critic marks: finding them in Markdown, resolving them to accepted or
 * rejected text, rewriting them through a callback and blanking them out. scan_marks yields marks
 * with byte offsets into the scanned text, and the other functions work from such offsets, so a
 * mark is meaningful only together with its text. Several tests build marks by hand to reach cases
 * apart from the scanner. The last test feeds random documents through scanning, resolving and
 * blanking and checks rules that must hold for any input.
 */
#include "core/text/critic.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/unistr.h>

namespace zazuv {
namespace {

// Comparing the covered text checks start and end together and keeps the case tables readable. The
// copies into strings let the result outlive the viewed text.
std::vector<std::string> mark_texts(std::string_view text) {
  std::vector<std::string> out;
  for (const CriticMark& m : critic::scan_marks(text)) out.emplace_back(text.substr(m.start, m.end - m.start));
  return out;
}

using MarkTexts = std::vector<std::string>;

// Opener and closer are three bytes each, so the content lies three bytes inside both ends. The
// numeric values of the kinds are checked too, which makes a reordering of the enum fail here.
// Only the substitution, at index 2, has a separator.
TEST(ScanMarksTest, FindsTheFiveKindsWithTheirParts) {
  const std::string text = "a {++b++} {--c--} {~~old~>new~~} {==d==} {>>e<<}";
  const std::vector<CriticMark> marks = critic::scan_marks(text);
  ASSERT_EQ(marks.size(), 5u);
  const CriticKind kinds[] = {CriticKind::addition, CriticKind::deletion, CriticKind::substitution,
                              CriticKind::highlight, CriticKind::comment};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(marks[i].kind, kinds[i]);
    EXPECT_EQ(static_cast<int>(marks[i].kind), static_cast<int>(i));
    EXPECT_EQ(marks[i].content_start, marks[i].start + 3);
    EXPECT_EQ(marks[i].content_end, marks[i].end - 3);
    EXPECT_EQ(marks[i].has_separator, i == 2);
  }
  EXPECT_EQ(text.substr(marks[0].content_start, marks[0].content_end - marks[0].content_start), "b");
  EXPECT_EQ(text.substr(marks[2].separator, 2), "~>");
}

// A mark must lie within one paragraph and in running text. Code, HTML, link targets and titles,
// reference labels and web addresses hide it, while headings, quotes, list items and table cells
// do not. A substitution without "~>" is no mark, so "{~~c~~}" is left out in the last case. For
// addresses it matters where they end: a brace is taken into the path but not into the host.
TEST(ScanMarksTest, WhereMarksAreAndAreNot) {
  const struct {
    std::string text;
    MarkTexts marks;
  } cases[] = {
      {"no marks here", {}},
      {"{~~old new~~}", {}},
      {"{++a", {}},
      {"{++a\n\nb++}", {}},
      {"{++a\nb++}", {"{++a\nb++}"}},  // one paragraph over two lines
      {"```\n{++x++}\n```", {}},
      {"    {++x++}", {}},
      {"<div>\n{++x++}\n</div>", {}},
      {"<!-- {++x++} -->", {}},
      {"a `{++x++}` b", {}},
      {"a \\{++x++}", {}},
      {"[see](a/{++y++})", {}},
      {"[see](<a {++y++}>)", {}},
      {"[see](a \"{++t++}\")", {}},
      {"[{++y++}](u)", {"{++y++}"}},
      {"[a][{++b++}]", {}},
      {"[^{++n++}] x", {"{++n++}"}},  // "{" cannot stand in a footnote label
      {"http://example.com/{++x++}", {}},
      {"https://example.com/p{++x++} z", {}},
      {"www.example.com/{++x++}", {}},
      {"http://example.com/ {++x++}", {"{++x++}"}},
      {"http://example.com{++x++}", {"{++x++}"}},  // "{" is no part of a host
      {"mail me@example.com{++x++}", {"{++x++}"}},
      {"http://x.y/a]{++b++}", {}},
      {"[http://x.y/a]{++b++}", {"{++b++}"}},  // inside link text "]" ends the address
      {"<span title=\"{++x++}\">t</span>", {}},
      {"a <!-- {++x++} --> b", {}},
      {"a <http://x.y/{++z++}> b", {}},
      {"# Head {++x++}", {"{++x++}"}},
      {"> quote {--x--}", {"{--x--}"}},
      {"- item {==x==}", {"{==x==}"}},
      {"| a | {++b++} |\n|---|---|\n| {--c--} | d |", {"{++b++}", "{--c--}"}},
      {"x {++a++} y {--b--}", {"{++a++}", "{--b--}"}},
      {"a {++b++} c\rd {--e--}", {"{++b++}", "{--e--}"}},
      {"{++ `code ++}` ++}", {"{++ `code ++}"}},  // the closer search ignores code spans
      {"{~~a~>b~~} and {~~c~~}", {"{~~a~>b~~}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mark_texts(c.text), c.marks) << c.text;
}

TEST(ScanMarksTest, LeadingRuleIsNoFrontMatter) {
  // Scene breaks around the first scene of a body, not a YAML block.
  EXPECT_EQ(mark_texts("---\n\nScene {--x--}\n\n---\n\nNext"), (MarkTexts{"{--x--}"}));
}

// Each accented letter takes two bytes, so the four characters before the mark fill six. The mark
// itself is 3 + 3 + 3 = 9 bytes long and ends with the text at 15.
TEST(ScanMarksTest, OffsetsAreBytesAfterMultibyteText) {
  const std::string text = "\u00E9t\u00E9 {++\u65E5++}";
  const std::vector<CriticMark> marks = critic::scan_marks(text);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].start, 6u);
  EXPECT_EQ(marks[0].end, text.size());
}

// Only the mark goes, not the blanks around it, so rejecting the addition leaves two blanks
// between a and c. Highlights keep their content and critic comments vanish either way. HTML
// comments are removed as well, but one that is not closed stays as text.
TEST(ResolveTest, AcceptAndReject) {
  const struct {
    std::string text;
    std::string accepted;
    std::string rejected;
  } cases[] = {
      {"a {++b++} c", "a b c", "a  c"},
      {"{~~old~>new~~}", "new", "old"},
      {"x {--gone--}y", "x y", "x goney"},
      {"{==see==}{>>why<<}", "see", "see"},
      {"x<!-- note -->y", "xy", "xy"},
      {"x<!-- note y", "x<!-- note y", "x<!-- note y"},
      {"a <!-- c --> {++b++} <!-- d -->", "a  b ", "a   "},
      {"```\n{++x++}\n```", "```\n{++x++}\n```", "```\n{++x++}\n```"},
  };
  for (const auto& c : cases) {
    // The second argument says whether to reject: false accepts the marks, true rejects them.
    EXPECT_EQ(critic::resolve_text(c.text, false), c.accepted) << c.text;
    EXPECT_EQ(critic::resolve_text(c.text, true), c.rejected) << c.text;
  }
}

TEST(ResolveTest, RangesPerKind) {
  // A mark over bytes 10 to 23 has its content from 13 to 20. An empty range such as 13 to 13
  // means that nothing of the mark is kept.
  CriticMark m;
  m.start = 10;
  m.content_start = 13;
  m.content_end = 20;
  m.end = 23;
  using R = critic::ByteRange;
  m.kind = CriticKind::addition;
  EXPECT_EQ(critic::resolved_range(m, false), (R{13, 20}));
  EXPECT_EQ(critic::resolved_range(m, true), (R{13, 13}));
  m.kind = CriticKind::deletion;
  EXPECT_EQ(critic::resolved_range(m, false), (R{13, 13}));
  EXPECT_EQ(critic::resolved_range(m, true), (R{13, 20}));
  m.kind = CriticKind::highlight;
  EXPECT_EQ(critic::resolved_range(m, true), (R{13, 20}));
  m.kind = CriticKind::comment;
  EXPECT_EQ(critic::resolved_range(m, false), (R{13, 13}));
  // Without a separator the whole content counts as the new side.
  EXPECT_EQ(critic::substitution_new_range(m), (R{13, 20}));
  m.kind = CriticKind::substitution;
  m.has_separator = true;
  // The separator is two bytes long, so the old side is 13 to 15 and the new one starts at 17.
  m.separator = 15;
  EXPECT_EQ(critic::resolved_range(m, false), (R{17, 20}));
  EXPECT_EQ(critic::resolved_range(m, true), (R{13, 15}));
  EXPECT_EQ(critic::substitution_new_range(m), (R{17, 20}));
}

TEST(RewriteMarksTest, CallbackSeesEachMarkAndCommentsHoldingMarksStay) {
  // A mark inside an HTML comment, as a caller may hand one in.
  const std::string text = "x <!-- {++a++} --> y {--b--}<!--z-->";
  // Only start and end are filled in, as rewriting goes by these here. The first mark covers bytes
  // 7 to 14 within the HTML comment, the second 21 to 28 after it.
  std::vector<CriticMark> marks(2);
  marks[0].start = 7;
  marks[0].end = 14;
  marks[1].start = 21;
  marks[1].end = 28;
  std::vector<std::size_t> seen;
  const std::string out = critic::rewrite_marks(text, marks, [&](std::size_t i, const CriticMark&, std::string& o) {
    seen.push_back(i);
    o += "M";
  });
  // The first HTML comment holds a mark and stays around the replacement; the one at the end holds
  // none and is dropped.
  EXPECT_EQ(out, "x <!-- M --> y M");
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));
}

// The mark ends at 50 in a text of three bytes. It is skipped whole, without cutting it to fit, so
// the callback adds nothing and the text comes back unchanged.
TEST(RewriteMarksTest, MarksOutsideTheTextArePassedOver) {
  std::vector<CriticMark> marks(1);
  marks[0].start = 2;
  marks[0].end = 50;
  const std::string out =
      critic::rewrite_marks("abc", marks, [](std::size_t, const CriticMark&, std::string& o) { o += "M"; });
  EXPECT_EQ(out, "abc");
}

// Counts UTF-16 units, not bytes or characters: an emoji outside the basic plane gives 2.
std::size_t utf16_length(std::string_view s) {
  return static_cast<std::size_t>(icu::UnicodeString::fromUTF8(s).length());
}

// Deletions, comments and the old side of a substitution turn into blanks, while their delimiters
// stay. One blank stands for each UTF-16 unit, so the accented letter of two bytes gives one and
// the emoji two. Line breaks are kept, which leaves line numbers unchanged as well.
TEST(BlankOutMarksTest, KeepsUtf16Offsets) {
  const struct {
    std::string text;
    std::string blanked;
  } cases[] = {
      {"{--Anna--} met {>>Ben<<}", "{--    --} met {>>   <<}"},
      {"{~~old~>new~~} {++add++} {==hi==}", "{~~   ~>new~~} {++add++} {==hi==}"},
      {"{--\u00E9--}", "{-- --}"},
      {"{--\U0001F600--}", "{--  --}"},
      {"{--a\r\nb--}", "{-- \r\n --}"},
      {"nothing {++to++} blank", "nothing {++to++} blank"},
  };
  for (const auto& c : cases) {
    const std::string got = critic::blank_out_marks(c.text);
    EXPECT_EQ(got, c.blanked) << c.text;
    EXPECT_EQ(utf16_length(got), utf16_length(c.text)) << c.text;
  }
}

// The comment has to start exactly where the highlight ends; a single blank between them is enough
// to part them. The first mark has none before it, and an index past the end, here 2 of 2, is
// answered with false.
TEST(CommentFollowsHighlightTest, OnlyDirectlyAfterAHighlight) {
  const auto glued = critic::scan_marks("{==a==}{>>b<<}");
  ASSERT_EQ(glued.size(), 2u);
  EXPECT_FALSE(critic::comment_follows_highlight(glued, 0));
  EXPECT_TRUE(critic::comment_follows_highlight(glued, 1));
  EXPECT_FALSE(critic::comment_follows_highlight(glued, 2));
  const auto apart = critic::scan_marks("{==a==} {>>b<<}");
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_FALSE(critic::comment_follows_highlight(apart, 1));
  const auto after_addition = critic::scan_marks("{++a++}{>>b<<}");
  EXPECT_FALSE(critic::comment_follows_highlight(after_addition, 1));
}

}  // namespace
}  // namespace zazuv

namespace zazuv {
namespace {

// Random documents built from the syntax the scanner cares about: every scan
// must give ordered, well-formed marks, and blanking must keep UTF-16 length.
TEST(ScanMarksTest, RandomDocumentsKeepTheInvariants) {
  // Openers and closers are separate pieces, so most documents hold marks that are broken, crossed
  // or cut by a paragraph end. The multibyte pieces make a mix-up of byte and UTF-16 offsets show.
  const std::vector<std::string> pieces = {
      "{++", "++}", "{--", "--}", "{~~", "~>", "~~}", "{==", "==}", "{>>", "<<}", "[", "]", "(", ")", "![", "`",
      "``", "\\", "<", ">", "<!--", "-->", "<b x='", "'>", "http://a.b/", "www.c.d", "me@x.yz", "\n", "\n\n",
      "\r\n", "| a | b |\n|---|---|\n", "```\n", "    ", "> ", "- ", "# ", "word", " ", "\u00E9", "\U0001F600",
      "[^1]", "](<", "\"t\"", "&amp;", "mailto:", "xmpp:u@v.w/r"};
  // A fixed seed makes each run build the same documents, and the failing text is printed with the
  // assertion.
  std::mt19937 rng(777);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int len = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
    const std::vector<CriticMark> marks = critic::scan_marks(text);
    std::size_t last_end = 0;
    for (const CriticMark& m : marks) {
      // Marks come in order and do not overlap, though one may start right where the last ended.
      // rewrite_marks is handed its marks in the same order above.
      ASSERT_GE(m.start, last_end) << text;
      ASSERT_EQ(m.content_start, m.start + 3) << text;
      ASSERT_EQ(m.content_end + 3, m.end) << text;
      ASSERT_LE(m.end, text.size()) << text;
      // The separator must lie wholly within the content, its two bytes included, or the old and
      // new sides would reach into the delimiters.
      if (m.has_separator) {
        ASSERT_GE(m.separator, m.content_start) << text;
        ASSERT_LE(m.separator + 2, m.content_end) << text;
      }
      last_end = m.end;
    }
    // Resolving only takes text away, so neither result may be longer than the source.
    ASSERT_LE(critic::resolve_text(text, false).size(), text.size()) << text;
    ASSERT_LE(critic::resolve_text(text, true).size(), text.size()) << text;
    ASSERT_EQ(utf16_length(critic::blank_out_marks(text)), utf16_length(text)) << text;
  }
}

}  // namespace
}  // namespace zazuv
