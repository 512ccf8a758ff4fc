/*
 * Checks how a text is counted in words and characters. count_text is compared with fixed numbers
 * for block syntax, fences, inline syntax and critic marks, while strip_markup, count_words,
 * is_cjk_char and count_chars are also tested alone. Markup goes first and what stays is counted,
 * so a wrong number can come from either step. Character counts are checked a second time against
 * a plain walk with ICU over random strings.
 */
#include "core/text/counts.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zazuv {
namespace {

// The chars are counted without blanks, so "Hello, world." has 12.
struct CountCase {
  std::string text;
  std::uint32_t words;
  std::uint32_t chars;
};

// The stripped text is part of the message, which tells at once whether the stripping or the
// counting went wrong. EXPECT lets the remaining cases run after a failure.
void expect_counts(const std::vector<CountCase>& cases) {
  for (const CountCase& c : cases) {
    const Counts got = counts::count_text(c.text);
    EXPECT_EQ(got.words, c.words) << "words of \"" << c.text << "\" (stripped: \"" << counts::strip_markup(c.text)
                                  << "\")";
    EXPECT_EQ(got.chars, c.chars) << "chars of \"" << c.text << "\" (stripped: \"" << counts::strip_markup(c.text)
                                  << "\")";
  }
}

// Marks count as if accepted: of "{++new++}{--old--}" three characters remain, and a substitution
// gives its new side. A list number of eleven digits is no marker, so "10000000000. x" keeps all
// 13 characters. Four blanks before "- item" also make it plain text, and the hyphen counts.
TEST(CountTextTest, DocumentedExamples) {
  expect_counts({
      {"", 0, 0},
      {"Hello, world.", 2, 12},
      {"- [x] Done", 1, 4},
      {"1. Item", 1, 4},
      {"10000000000. x", 2, 13},
      {"    - item", 1, 5},
      {"**bold** and _it_", 3, 9},
      {"snake_case", 1, 10},
      {"2 * 3", 2, 3},
      {"~~gone~~", 1, 4},
      {"{++new++}{--old--}", 1, 3},
      {"{~~a~>b~~}", 1, 1},
      {"{>>note<<}", 0, 0},
      {"[text](some/long/path)", 1, 4},
      {"![alt text](pic.png)", 0, 0},
      {"`a b`", 2, 2},
      {"`", 0, 1},
      {"```\n**x** y\n```", 2, 6},
      {"Title\n=====", 1, 5},
      {"Para\n\n=====", 1, 9},
      {"[^1]: The note.", 2, 8},
      {"a[^1] b", 2, 2},
      {"[ref]: some/path", 0, 0},
      {"<!-- hidden -->visible", 1, 7},
      {"日本語のテキスト", 8, 8},
      {"\U0001F1EF\U0001F1F5", 0, 1},
      {"\uFDD0 \uFDD0\t\uFDD0", 0, 0},
  });
}

// Much of the syntax depends on its surroundings. "--" under a paragraph line is a heading
// underline and vanishes, but alone it is text of two characters. Three blanks may stand before a
// heading; with four, the hash is counted.
TEST(CountTextTest, BlockSyntax) {
  expect_counts({
      {"# Title #", 1, 5},
      {"###### Six", 1, 3},
      {"####### Seven", 1, 12},           // seven hashes make no heading
      {"#hashtag", 1, 8},                 // no blank after the hashes
      {"# Title#", 1, 6},                 // a closing run needs a blank before it
      {"#", 0, 0},
      {"> quoted text", 2, 10},
      {"> > - [ ] nested task", 2, 10},
      {"* * *", 0, 0},
      {"___", 0, 0},
      {"Title\n---", 1, 5},
      {"Title\n--", 1, 5},
      {"--", 0, 2},                       // no paragraph before it: text
      {"- \n-", 0, 0},
      {"3) third", 1, 5},
      {"+ plus", 1, 4},
      {"-not a list", 3, 9},
      {"[label]: <dest> \"title\"", 0, 0},
      {"[a]b]: x", 2, 7},                 // "]" inside the label: no definition
      {"[^note]: Footnote text here", 3, 16},
      {"Line one\r\nLine two\r\n", 4, 14},
      {"   # Indented heading", 2, 15},
      {"    # code", 1, 5},               // four blanks: no heading
  });
}

// Text inside a fence is counted as it stands, markup characters included: "_a_ b" gives 4 and
// "after" 5, together 9. A fence that is not closed runs to the end of the text, so the hash of "#
// heading" counts there. The fence lines themselves add nothing, nor does the "js" after the
// opening one.
TEST(CountTextTest, Fences) {
  expect_counts({
      {"~~~\n_a_ b\n~~~\nafter", 3, 9},
      {"````\n```\nstill code\n````", 2, 12},     // a shorter run does not close
      {"```\ncode\n``` not closing\nmore", 4, 21},  // a closing line has no info
      {"```\nunclosed *x*\n\n# heading", 3, 19},
      {"```js\nlet a\n```", 2, 4},
      {"    ```\nnot a fence", 3, 12},
      {"> ```\n> x", 1, 4},                     // only bare fence lines open a fence
      {"```\ncode\n```\n=====", 1, 9},           // after a fence "=====" is text
  });
}

// Delimiters without a partner are text: "[x](unclosed" keeps all 12 characters. A backslash
// before punctuation goes and protects the next character, so seven remain of the escaped "*not
// em*", but before a letter it stays. A reference link keeps its text and loses the label, while
// "[plain]" keeps its brackets.
TEST(CountTextTest, InlineSyntax) {
  expect_counts({
      {"***strong em***", 2, 8},
      {"a*b*c", 1, 3},
      {"x ~ y ~~~ z", 3, 7},
      {"_under_score_", 1, 11},
      {"<span class=\"x\">word</span>", 1, 4},
      {"a < b > c", 3, 5},
      {"a <b c", 3, 4},
      {"x <br/> y", 2, 2},
      {"[text][ref] and [plain]", 3, 14},
      {"[a [b](c)](d)", 2, 2},
      {"[*em* link](u)", 2, 6},
      {"![img](p) [^n] text", 1, 4},
      {"\\*not em\\*", 2, 7},
      {"\\a", 1, 2},
      {"end\\", 1, 3},
      {"``a ` b``", 2, 3},
      {"`` x ` ``", 1, 2},
      {"[unclosed", 1, 9},
      {"[x](unclosed", 1, 12},
      {"a [^ b", 2, 4},
      {"![not an image", 3, 12},
  });
}

// The deletion takes its own blank along, so "The new house." leaves 12 characters. In the table
// the rows give 5, 9 and 5 characters, together 19, since the line of pipes and hyphens counts
// too.
TEST(CountTextTest, WithMarks) {
  expect_counts({
      {"The {--old --}new house.", 3, 12},
      {"{==word==}{>>a note<<}", 1, 4},
      {"a <!-- {++b++} --> c", 2, 2},
      {"```\n{--x--}\n```", 1, 7},
      {"| a | {--b--}{++c++} |\n|---|---|\n| d | e |", 4, 19},  // pipes are text
      {"{~~one two~>three~~} four", 2, 9},
  });
}

// Blank lines are dropped and each kept line ends in one line feed, whatever its ending was. A
// lone carriage return does not break a line. In a fence the leading and inner blanks stay.
TEST(StripMarkupTest, OneLinePerKeptLine) {
  EXPECT_EQ(counts::strip_markup("# Title\r\n\r\nText *x* and [link](u)\r\n"), "Title\nText x and link\n");
  EXPECT_EQ(counts::strip_markup("```\n  keep  *as is*\r\n```\n"), "  keep  *as is*\n");
  EXPECT_EQ(counts::strip_markup("a\rb"), "a\rb\n");
  EXPECT_EQ(counts::strip_markup(""), "");
}

// A parser that called itself for each nested link would need 200000 frames here. The text is
// about a million bytes long, so scanning it afresh for every bracket would also be far too slow.
TEST(StripMarkupTest, DeeplyNestedLinksDoNotExhaustTheStack) {
  const std::size_t depth = 200000;
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += '[';
  text += "w";
  for (std::size_t i = 0; i < depth; ++i) text += "](u)";
  EXPECT_EQ(counts::strip_markup(text), "w\n");
}

// Each CJK character is a word of its own and also ends the word before it, so "abc", the
// ideograph and "def" make three. Apostrophes and hyphens join, the long dashes and the ellipsis
// separate, and signs alone make no word.
TEST(CountWordsTest, Separators) {
  const struct {
    std::string text;
    std::uint32_t words;
  } cases[] = {
      {"don't well-known", 2},
      {"two\u2014three", 2},
      {"one\u2013two\u2026three", 3},
      {"a\u00A0b\u3000c", 3},
      {"\u4F60\u597Dworld", 3},
      {"-- * \u00A7", 0},
      {"\u00E9t\u00E9 na\u00EFve", 2},
      {"\u0661\u0662 \u2167", 2},  // Arabic-Indic digits, a Roman numeral
      {"\u30AB\u30BF\u30AB\u30CA", 4},
      {"\uFF76\uFF80", 2},         // half-width katakana
      {"abc\U00020000def", 3},
      {"e\u0301", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(counts::count_words(c.text), c.words) << c.text;
}

// The first list holds the ends of the accepted ranges, the second mostly their nearest neighbours
// outside, so a bound that is off by one fails. 0x3006 lies between two accepted single characters
// and must stay out.
TEST(IsCjkCharTest, RangeBounds) {
  const char32_t in[] = {0x3005, 0x3007, 0x3040, 0x30FF, 0x31F0, 0x31FF, 0x3400, 0x4DBF, 0x4E00,
                         0x9FFF, 0xF900, 0xFAFF, 0xFF66, 0xFF9F, 0x20000, 0x3134F};
  const char32_t out[] = {0x3004, 0x3006, 0x3008, 0x303F, 0x3100, 0x31EF, 0x3200, 0x33FF, 0x4DC0,
                          0xA000, 0xF8FF, 0xFB00, 0xFF65, 0xFFA0, 0x1FFFF, 0x31350, 'a'};
  for (const char32_t c : in) EXPECT_TRUE(counts::is_cjk_char(c)) << std::hex << static_cast<unsigned>(c);
  for (const char32_t c : out) EXPECT_FALSE(counts::is_cjk_char(c)) << std::hex << static_cast<unsigned>(c);
}

// A family emoji with its joiners, a keycap and a syllable in jamo each count once. The literal of
// the broken bytes is split before "a", since a is a hexadecimal digit and the escape would
// otherwise swallow it.
TEST(CountCharsTest, GraphemeClusters) {
  const struct {
    std::string text;
    std::uint32_t chars;
  } cases[] = {
      {"a b\tc\r\nd\v\fe", 5},
      {"cafe\u0301 ok", 6},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},
      {"1\uFE0F\u20E3", 1},
      {"\u1100\u1161\u11A8", 1},    // one Hangul syllable in jamo
      {" \u0301", 1},               // a mark on a blank is still seen
      {"\u00A0\u2003\u3000", 0},
      {"x\uFDEF\uFDD0y", 2},
      {"\xFF\xFE" "a", 3},             // broken UTF-8: each bad byte is a character
  };
  for (const auto& c : cases) EXPECT_EQ(counts::count_chars(c.text), c.chars) << c.text;
}

// The fast paths must agree with a plain walk over every grapheme cluster.
std::uint32_t reference_chars(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  bi->setText(u);
  std::uint32_t n = 0;
  // Here b and e enclose one cluster, and each step moves both to the next boundary until ICU
  // reports the end.
  for (int32_t b = bi->first(), e = bi->next(); e != icu::BreakIterator::DONE; b = e, e = bi->next()) {
    bool counts = false;
    // Boundaries are offsets in UTF-16 units, so the walk advances by two for a character outside
    // the basic plane. One visible code point is enough for the cluster to count, which is why a
    // mark on a blank does.
    for (int32_t i = b; i < e;) {
      const UChar32 c = u.char32At(i);
      if (!u_isUWhiteSpace(c) && !(c >= 0xFDD0 && c <= 0xFDEF)) counts = true;
      i += U16_LENGTH(c);
    }
    n += counts ? 1 : 0;
  }
  return n;
}

TEST(CountCharsTest, AgreesWithFullSegmentation) {
  // The pieces are those whose neighbours decide where a cluster ends: joiners, combining marks,
  // regional indicators, jamo, carriage return and line feed. The last is the cut-off start of a
  // four-byte character, which puts broken UTF-8 beside any of the others.
  const std::vector<std::string> pieces = {
      "a", "b", " ", "\r", "\n", "\t", "\u0301", "\u200D", "\U0001F469", "\U0001F1EF", "\U0001F1F5", "\uFE0F",
      "\u20E3", "1", "\u00E9", "\u4E2D", "\u1100", "\u1161", "\u11A8", "\uFDD0", "\u00A0", "\u0915", "\u094D",
      "\u0600", "\u0E33", "\u0903", "\u200B", "\u00AD", "\uAC00", "\u0E01", "\xF0\x9F"};
  // The fixed seed and the plain remainder, in place of a library distribution, give the same
  // strings on every platform, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int len = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(counts::count_chars(text), reference_chars(text)) << text;
  }
}

}  // namespace
}  // namespace zazuv
