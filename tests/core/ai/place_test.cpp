/*
 * Checks how suggested edits and notes become marks in a body of text, and how those marks are
 * read and removed again. place_items takes the items in order, writes those that fit and reports
 * an outcome for each; a refused item leaves the text as it was. An edit becomes a substitution
 * followed by its reason, and a note becomes a comment, after a highlight if it has an anchor. The
 * later tests undo the marks by resolving or stripping them and check the helpers for visible
 * text, UTF-16 offsets and mark positions.
 */
#include "core/ai/place/place.hpp"

#include <gtest/gtest.h>

namespace zazuv::place {
namespace {

using O = AiPlaceOutcome;

// The default reason is what shows up as "{>>@ai: why<<}" in the expected texts.
AiPlaceItem edit(std::string old_text, std::string new_text, std::string why = "why") {
  return {AiPlaceItem::Edit{std::move(old_text), std::move(new_text), std::move(why)}};
}
// Without an anchor the note goes by its position, and without a position either it goes to the
// end of the text, before the trailing line breaks.
AiPlaceItem note(std::optional<std::string> anchor, std::string text, std::optional<std::uint32_t> at = {}) {
  return {AiPlaceItem::Note{std::move(anchor), std::move(text), at}};
}

struct Case {
  const char* name;
  std::string body;
  std::vector<AiPlaceItem> items;
  std::optional<AiRange> range;
  // One outcome per item, in the order of the items and not of their places in the text.
  std::vector<O> outcomes;
  std::string text;  // the marked text
};

TEST(PlaceItems, PlacesEachItemOrSaysWhyNot) {
  // A passage that is nowhere in the searched text is stale; one that occurs just across a
  // paragraph break, in a highlight or in a comment is ambiguous. Range ends are exclusive: in
  // "alpha beta gamma" the range 6 to 16 still holds "gamma", which covers 11 to 15, but not a
  // note at 17. A position is moved where that helps: 5 in "a {==b==}{>>c<<} d" lies before the b
  // and becomes 16, behind the comment. Offset 12 right after a bare substitution is refused,
  // since a comment there would stand where an edit writes its reason.
  const std::vector<Case> cases = {
      {"edit", "The cat sat.\n", {edit("cat", "dog", "Better")}, {}, {O::placed},
       "The {~~cat~>dog~~}{>>@ai: Better<<} sat.\n"},
      {"same passage twice takes the next occurrence", "a cat and a cat\n",
       {edit("cat", "dog"), edit("cat", "cow")}, {}, {O::placed, O::placed},
       "a {~~cat~>dog~~}{>>@ai: why<<} and a {~~cat~>cow~~}{>>@ai: why<<}\n"},
      {"a passage found once cannot take a second edit", "one cat\n", {edit("cat", "dog"), edit("cat", "cow")},
       {}, {O::placed, O::overlap}, "one {~~cat~>dog~~}{>>@ai: why<<}\n"},
      {"occurrences before the cursor are still used", "red fox, blue fox\n",
       {edit("blue", "green"), edit("red", "pink")}, {}, {O::placed, O::placed},
       "{~~red~>pink~~}{>>@ai: why<<} fox, {~~blue~>green~~}{>>@ai: why<<} fox\n"},
      {"white space and line breaks match one blank; the passage is quoted as it stands", "tall  dark\nman\n",
       {edit("tall dark man", "stranger")}, {}, {O::placed}, "{~~tall  dark\nman~>stranger~~}{>>@ai: why<<}\n"},
      {"a combining accent matches the precomposed letter", "cafe\xCC\x81 noir\n", {edit("caf\xC3\xA9", "bar")},
       {}, {O::placed}, "{~~cafe\xCC\x81~>bar~~}{>>@ai: why<<} noir\n"},
      {"letter case counts", "The Cat\n", {edit("cat", "dog")}, {}, {O::stale}, "The Cat\n"},
      {"only across a paragraph break", "end of one.\n\nStart of two.\n", {edit("one. Start", "x")}, {},
       {O::ambiguous}, "end of one.\n\nStart of two.\n"},
      {"inside a highlight", "a {==red fox==} ran\n", {edit("red", "grey")}, {}, {O::ambiguous},
       "a {==red fox==} ran\n"},
      {"partly inside a comment", "a fox{>>note here<<} ran\n", {edit("note", "x")}, {}, {O::ambiguous},
       "a fox{>>note here<<} ran\n"},
      {"inline code only", "run `rm fox` now\n", {edit("fox", "cat")}, {}, {O::inside_markup},
       "run `rm fox` now\n"},
      {"unsafe texts do not stop the others", "a b c\n",
       {edit("a", "x\ny"), edit("{==b", "x"), edit("b ~> c", "x"), edit("  ", "x"), edit("c", "z")}, {},
       {O::unsafe_text, O::unsafe_text, O::unsafe_text, O::stale, O::placed}, "a b {~~c~>z~~}{>>@ai: why<<}\n"},
      {"an empty replacement deletes", "keep this word\n", {edit("this ", "")}, {}, {O::placed},
       "keep {~~this~>~~}{>>@ai: why<<} word\n"},
      {"anchored note", "The old mill stood.\n", {note("old mill", "Which mill?")}, {}, {O::placed},
       "The {==old mill==}{>>@ai: Which mill?<<} stood.\n"},
      {"an edit over an anchored note's words overlaps", "The old mill stood.\n",
       {note("old mill", "n"), edit("mill", "barn")}, {}, {O::placed, O::overlap},
       "The {==old mill==}{>>@ai: n<<} stood.\n"},
      {"note without anchor or position goes before the trailing breaks", "Last line.\n\n",
       {note(std::nullopt, "  end  note ")}, {}, {O::placed}, "Last line.{>>@ai: end note<<}\n\n"},
      {"a blank anchor is a note by position", "abc\n", {note("  ", "n", 1)}, {}, {O::placed},
       "a{>>@ai: n<<}bc\n"},
      {"a position inside a mark moves past it and its comment", "a {==b==}{>>c<<} d\n", {note({}, "n", 5)}, {},
       {O::placed}, "a {==b==}{>>c<<}{>>@ai: n<<} d\n"},
      {"right after a substitution without a comment", "a {~~b~>c~~} d\n", {note({}, "n", 12)}, {},
       {O::inside_markup}, "a {~~b~>c~~} d\n"},
      {"at the start of a line lands at the end of the line before", "one\ntwo\n", {note({}, "n", 4)}, {},
       {O::placed}, "one{>>@ai: n<<}\ntwo\n"},
      {"remark text that would close the comment, and a blank reason", "x y\n",
       {note("x", "a <<} b"), edit("y", "z", "   ")}, {}, {O::placed, O::placed},
       "{==x==}{>>@ai: a << } b<<} {~~y~>z~~}{>>@ai:<<}\n"},
      {"range: passage only outside it, note outside it", "alpha beta gamma\n",
       {edit("alpha", "x"), note({}, "n", 17), edit("gamma", "g")}, AiRange{6, 16},
       {O::stale, O::stale, O::placed}, "alpha beta {~~gamma~>g~~}{>>@ai: why<<}\n"},
      {"a range that ends before it starts", "alpha beta\n", {edit("alpha", "x"), note({}, "n", 3)},
       AiRange{8, 2}, {O::stale, O::stale}, "alpha beta\n"},
      {"no items", "text\n", {}, {}, {}, "text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placed p = place_items(c.body, c.items, c.range);
    EXPECT_EQ(p.outcomes, c.outcomes);
    // The text is compared for refused items too, so an item that fails must not leave half a mark
    // behind.
    EXPECT_EQ(p.text, c.text);
  }
}

TEST(PlaceItems, RejectingEveryMarkGivesTheBodyBack) {
  const std::string body = "She said *hello* to the man and left.\n";
  Placed p = place_items(body, std::vector{edit("hello", "hi"), note("the man", "who?"), edit("left", "went")}, {});
  EXPECT_EQ(p.outcomes, (std::vector{O::placed, O::placed, O::placed}));
  // Three items give six marks, because the substitution or highlight and the comment after it are
  // counted separately.
  EXPECT_EQ(critic::scan_marks(p.text).size(), 6u);
  // With true the old side of each substitution is kept, with false the new side. Highlights and
  // comments vanish either way, and the asterisks around "hello" survive because the mark was put
  // between them.
  EXPECT_EQ(critic::resolve_text(p.text, true), body);
  EXPECT_EQ(critic::resolve_text(p.text, false), "She said *hi* to the man and went.\n");
}

TEST(PlaceText, UnsafeAndBlankLineChecks) {
  EXPECT_TRUE(has_blank_line("a\n\nb"));
  EXPECT_TRUE(has_blank_line("a\n \t\r\nb"));
  // A lone carriage return is a line break of its own, so two of them enclose a blank line, while
  // "\r\n" in the case below is a single break.
  EXPECT_TRUE(has_blank_line("a\r\rb"));
  // The blanks at the end are not closed by another line break, so they do not make a blank line.
  EXPECT_FALSE(has_blank_line("a\r\nb\n  "));
  EXPECT_FALSE(has_blank_line("a\nb"));
  for (std::string_view m : {"{++", "{--", "{~~", "{==", "{>>", "++}", "--}", "~~}", "==}", "<<}", "~>"}) {
    EXPECT_TRUE(contains_critic_marker(std::string("x") + std::string(m) + "y")) << m;
  }
  EXPECT_FALSE(contains_critic_marker("a { ++ b ~ > c"));
}

TEST(PlaceText, StripsOnlyAiComments) {
  struct S {
    std::string in, out;
    std::uint32_t removed;
  };
  // The count is of removed comments, not of marks. A highlight goes together with its AI comment,
  // but a substitution stays as an open edit once its reason is gone. The "@ai:" prefix is matched
  // exactly, so a leading blank or capitals make it an ordinary comment.
  const std::vector<S> cases = {
      {"a {==red==}{>>@ai: why<<} b", "a red b", 1},
      {"a {==red==}{>>mine<<} b", "a {==red==}{>>mine<<} b", 0},
      {"a {~~x~>y~~}{>>@ai: because<<} b{>>@ai:<<}", "a {~~x~>y~~} b", 2},
      {"{>> @ai: leading blank<<} {>>@AI: upper<<}", "{>> @ai: leading blank<<} {>>@AI: upper<<}", 0},
      {"`{>>@ai: in code<<}`", "`{>>@ai: in code<<}`", 0},
  };
  for (const S& c : cases) {
    Stripped s = strip_ai_comments(c.in);
    EXPECT_EQ(s.text, c.out) << c.in;
    EXPECT_EQ(s.removed, c.removed) << c.in;
  }
}

TEST(PlaceText, PlacedItemsStripBackToTheBody) {
  const std::string body = "The river ran cold past the mill.\n";
  // Notes alone are used here, because stripping leaves the substitution of an edit in the text
  // and the body would not come back.
  Placed p = place_items(body, std::vector{note("river", "which?"), note({}, "end")}, {});
  ASSERT_EQ(p.outcomes, (std::vector{O::placed, O::placed}));
  Stripped s = strip_ai_comments(p.text);
  EXPECT_EQ(s.text, body);
  EXPECT_EQ(s.removed, 2u);
}

TEST(PlaceText, VisibleTextLeavesOutComments) {
  EXPECT_EQ(visible_text_all("a{>>x<<}b<!-- c -->d"), "abd");
  // Without its closing the HTML comment is text a reader sees.
  EXPECT_EQ(visible_text_all("a<!-- open"), "a<!-- open");
  // A stretch from "<!--" to "-->" that holds a comment mark (here the
  // opener sits in code, so the mark is read) is not hidden; the mark is.
  EXPECT_EQ(visible_text_all("`<!--` {>>x<<} -->b"), "`<!--`  -->b");
  EXPECT_EQ(visible_text_all("{++add++} {~~o~>n~~} {==h==}"), "{++add++} {~~o~>n~~} {==h==}");
  // Offsets count the hidden bytes as well, and the end is exclusive: byte 2 is the "e", the
  // comment fills 3 to 9, and byte 14 is the "t" of "three".
  EXPECT_EQ(visible_text("one{>>x<<}two three", 2, 15), "etwo t");
  EXPECT_EQ(visible_text("abc", 2, 1), "");
}

TEST(PlaceText, Utf16Offsets) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  // The characters start at bytes 0, 1, 5 and 6 with the end at 8, and at UTF-16 units 0, 1, 3 and
  // 4 with the end at 5. Offsets past the end are clamped to it in both directions.
  const std::string text = "a" + emoji + "b\xC3\xA9";
  EXPECT_EQ(utf16_to_byte(text, 0), 0u);
  EXPECT_EQ(utf16_to_byte(text, 1), 1u);
  EXPECT_EQ(utf16_to_byte(text, 2), 1u);  // inside the pair: the emoji's start
  EXPECT_EQ(utf16_to_byte(text, 3), 5u);
  EXPECT_EQ(utf16_to_byte(text, 4), 6u);
  EXPECT_EQ(utf16_to_byte(text, 5), text.size());
  EXPECT_EQ(utf16_to_byte(text, 999), text.size());
  EXPECT_EQ(byte_to_utf16(text, 0), 0u);
  EXPECT_EQ(byte_to_utf16(text, 5), 3u);
  EXPECT_EQ(byte_to_utf16(text, 999), 5u);
}

TEST(PlaceText, AiComment) {
  EXPECT_EQ(ai_comment("  two\n\twords "), "{>>@ai: two words<<}");
  EXPECT_EQ(ai_comment(" \n "), "{>>@ai:<<}");
  // A blank is put into every closing marker, since the first one left whole would end the comment
  // early and spill the rest into the text.
  EXPECT_EQ(ai_comment("a<<}<<}b"), "{>>@ai: a<< }<< }b<<}");
}

TEST(PlaceText, PositionProbe) {
  EXPECT_TRUE(position_accepts_mark("plain words", 5));
  EXPECT_FALSE(position_accepts_mark("see `code here` x", 8));
  // A mark begins with a brace, and a backslash right before it would escape that brace.
  EXPECT_FALSE(position_accepts_mark("a \\ b", 3));  // after an escaping backslash
  EXPECT_FALSE(position_accepts_mark("a {++b++} c", 5));
}

}  // namespace
}  // namespace zazuv::place
