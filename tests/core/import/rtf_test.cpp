/*
 * Checks RTF import from two sides: hand-built paragraphs rendered to Markdown, and whole RTF
 * texts read to Markdown plus warnings. Many cases sit in tables run by one loop, with the case
 * name in the failure message. Pictures leave the reader through a callback that may return
 * Markdown for them, and comment links are resolved from a table passed in beside the text.
 * Damaged input is expected to give its readable text and a warning.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/import/rtf/rtf_reader.hpp"
#include "core/import/rtf/rtf_text.hpp"

using namespace zazuv;
using namespace zazuv::rtf;

namespace {

RtfOutput read(std::string_view text, const CommentTable& comments = {}) {
  return read_rtf(text, comments, drop_picture);
}

// Keeps the wording alone, so the tests compare the number, order and text of the warnings and
// nothing else they carry.
std::vector<std::string> warning_texts(const RtfOutput& out) {
  std::vector<std::string> texts;
  for (const auto& w : out.warnings) texts.push_back(w.text);
  return texts;
}

struct RenderCase {
  const char* name;
  // A paragraph is written as its runs followed by its heading level: 0 is body text, 1 gives "#".
  std::vector<Paragraph> paragraphs;
  const char* document;
  const char* inline_text;
};

StyledText st(std::string text, bool bold = false, bool italic = false, bool strike = false) {
  return StyledText{std::move(text), bold, italic, strike};
}

}  // namespace

TEST(RtfText, RendersParagraphsAsDocumentAndInline) {
  // Inline rendering joins paragraphs and line breaks with a blank and leaves out what matters
  // only at the start of a line: the heading mark, the scene break, the escapes of "1." and "-". A
  // heading drops bold in the document but keeps it inline, where no # marks it. A blank at the
  // start of a bold run moves outside the asterisks, because Markdown doesn't open emphasis before
  // a blank. Two tildes are escaped, a single one isn't.
  const std::vector<RenderCase> cases = {
      {"two paragraphs", {{{st("Hello")}, 0}, {{st("World")}, 0}}, "Hello\n\nWorld", "Hello World"},
      {"emphasis", {{{st("bold", true), st(" and "), st("it", false, true)}, 0}}, "**bold** and *it*",
       "**bold** and *it*"},
      {"bold italic", {{{st("x", true, true)}, 0}}, "***x***", "***x***"},
      {"blank outside markers", {{{st("a"), st(" b", true)}, 0}}, "a **b**", "a **b**"},
      {"strike outside bold", {{{st("s", true, false, true)}, 0}}, "~~**s**~~", "~~**s**~~"},
      {"heading, bold unmarked", {{{st("Title", true)}, 1}}, "# Title", "**Title**"},
      {"scene break", {{{st("#")}, 0}}, "* * *", "#"},
      {"numbered line escaped", {{{st("1. Not a list")}, 0}}, "1\\. Not a list", "1. Not a list"},
      {"hyphen escaped", {{{st("- not an item")}, 0}}, "\\- not an item", "- not an item"},
      {"asterisk and tildes", {{{st("a*b ~~c~ d")}, 0}}, "a\\*b \\~\\~c~ d", "a\\*b \\~\\~c~ d"},
      {"only breaks and blanks", {{{LineBreak{}, st("  "), LineBreak{}}, 0}}, "", ""},
      {"line break", {{{st("a"), LineBreak{}, st("b")}, 0}}, "a\\\nb", "a b"},
  };
  for (const auto& c : cases) {
    RtfContainer box;
    for (const auto& p : c.paragraphs) box.blocks.emplace_back(p);
    EXPECT_EQ(render_markdown(box, RenderMode::document), c.document) << c.name;
    EXPECT_EQ(render_markdown(box, RenderMode::inline_text), c.inline_text) << c.name;
  }
}

TEST(RtfText, AssemblesFootnotesAfterTheBody) {
  // The blank line before the notes is written even when the body is empty. Text gets a final
  // newline, but with neither body nor notes the result stays an empty string.
  EXPECT_EQ(assemble_output("", {"note"}), "\n\n[^1]: note\n");
  EXPECT_EQ(assemble_output("Body", {"a", "b"}), "Body\n\n[^1]: a\n\n[^2]: b\n");
  EXPECT_EQ(assemble_output("", {}), "");
  EXPECT_EQ(assemble_output("x", {}), "x\n");
}

TEST(RtfText, StyledTextJoinsTheSameFlags) {
  RtfContainer box;
  push_styled_text(box, "a", false, false, false);
  push_styled_text(box, "b", false, false, false);
  // An empty text adds no run even though its flags differ, so the count below is two: "ab" plain
  // and "c" bold.
  push_styled_text(box, "", true, false, false);
  push_styled_text(box, "c", true, false, false);
  ASSERT_EQ(box.current.size(), 2u);
  EXPECT_EQ(std::get<StyledText>(box.current[0]).text, "ab");
  // A picture is a block of its own, so the open paragraph has to be closed and placed ahead of
  // it; otherwise the text would come out after the picture.
  push_picture_block(box, "![](p)");
  EXPECT_TRUE(box.current.empty());
  EXPECT_EQ(render_markdown(box, RenderMode::document), "ab**c**\n\n![](p)");
}

TEST(RtfReader, ReadsTheScrivenerSubset) {
  struct Case {
    const char* name;
    const char* rtf;
    const char* markdown;
  };
  // A Unicode control word takes a signed 16-bit number, then fallback characters to skip: one,
  // unless uc sets another count. So -10179 + 65536 = 55357 (D83D) and -8704 + 65536 = 56832
  // (DE00), the pair for U+1F600. Outline levels count from 0, so 0 gives "#", while the style
  // "heading 2" gives "##". One blank after a control word belongs to the word; a second is text.
  // An unknown group is dropped if it starts with the ignorable mark, and otherwise keeps its
  // text.
  const std::vector<Case> cases = {
      {"paragraphs", R"({\rtf1\ansi Hello\par World})", "Hello\n\nWorld\n"},
      {"bold and italic", R"({\rtf1 {\b bold} and {\i it}})", "**bold** and *it*\n"},
      {"bold italic", R"({\rtf1 {\b\i both}})", "***both***\n"},
      {"space outside bold", R"({\rtf1 a{\b  b}})", "a **b**\n"},
      {"underline", R"({\rtf1 \ul under\ulnone  plain})", "*under* plain\n"},
      {"outline level", R"({\rtf1 \outlinelevel0 {\b Head}\par\pard body})", "# Head\n\nbody\n"},
      {"heading style",
       R"({\rtf1{\stylesheet{\s0 Normal;}{\s2 heading 2;}}\pard\s2 Part\par\pard text})",
       "## Part\n\ntext\n"},
      {"hex in 1252", R"({\rtf1\ansi caf\'e9})", "caf\xC3\xA9\n"},
      {"cyrillic code page", R"({\rtf1\ansi\ansicpg1251 \'c0})", "\xD0\x90\n"},
      {"unicode with fallback", R"({\rtf1 a\u8212?b})", "a\xE2\x80\x94" "b\n"},
      {"two fallback characters", R"({\rtf1\uc2 a\u8212??b})", "a\xE2\x80\x94" "b\n"},
      {"surrogate pair", R"({\rtf1\uc0 \u-10179\u-8704})", "\xF0\x9F\x98\x80\n"},
      {"footnote", R"({\rtf1 Text{\footnote Note here.} more})", "Text[^1] more\n\n[^1]: Note here.\n"},
      {"annotation", R"({\rtf1 Text{\annotation a remark}})", "Text{>>a remark<<}\n"},
      {"hyperlink with blanks",
       R"({\rtf1 {\field{\*\fldinst HYPERLINK "file:notes (old).txt"}{\fldrslt old notes}}})",
       "[old notes](<file:notes (old).txt>)\n"},
      {"plain hyperlink", R"({\rtf1 {\field{\*\fldinst{HYPERLINK "https://a.example/x"}}{\fldrslt site}}})",
       "[site](https://a.example/x)\n"},
      {"ignorable destination", R"({\rtf1 {\*\unknownthing hidden}shown})", "shown\n"},
      {"unknown group keeps text", R"({\rtf1 {\unknownword kept}})", "kept\n"},
      {"skipped tables", R"({\rtf1{\fonttbl{\f0 Times;}}{\colortbl;\red0;}{\info{\title T}}Body})", "Body\n"},
      {"scrivener inline note", R"({\rtf1 A{\Scrv_fn \text =inline note\end_Scrv_fn}B})",
       "A[^1]B\n\n[^1]: inline note\n"},
      {"scrivener annotation", R"({\rtf1 A{\Scrv_annot \text =look\end_Scrv_annot} B})", "A{>>look<<} B\n"},
      {"quotes and dashes", R"({\rtf1 \ldblquote x\rdblquote\emdash y\endash z\bullet})",
       "\xE2\x80\x9Cx\xE2\x80\x9D\xE2\x80\x94y\xE2\x80\x93z\xE2\x80\xA2\n"},
      {"control symbols", R"({\rtf1 a\~b\_c\{d\}\\})", "a\xC2\xA0" "b-c{d}\\\\\n"},
      {"escaped markup", R"({\rtf1 # not a heading\par 2) item})", "\\# not a heading\n\n2\\) item\n"},
  };
  for (const auto& c : cases) {
    RtfOutput out = read(c.rtf);
    EXPECT_EQ(out.markdown, c.markdown) << c.name;
    // The cases with unknown words and skipped tables run through here as well, so those must not
    // raise a warning.
    EXPECT_TRUE(out.warnings.empty()) << c.name << ": " << (out.warnings.empty() ? "" : out.warnings[0].text);
  }
}

TEST(RtfReader, ReportsWhatItCannotRead) {
  struct Case {
    std::string name;
    std::string rtf;
    std::string markdown;
    std::vector<std::string> warnings;
  };
  // 10,001 groups inside the outer one go past the depth the reader accepts. The braces balance,
  // so the depth warning is the sole one expected, and the innermost text still has to arrive.
  std::string deep = "{\\rtf1 ";
  for (int i = 0; i < 10'001; ++i) deep += '{';
  deep += "deep";
  for (int i = 0; i < 10'001; ++i) deep += '}';
  deep += '}';
  // Input that isn't RTF still becomes Markdown: a CRLF separates paragraphs and * is escaped.
  // Blanks, newlines and zero bytes after the last brace are accepted; the length 13 keeps the two
  // zeros in the string. Of several structural problems the first alone is reported, so "}}}b"
  // gives one warning and its b is kept.
  const std::vector<Case> cases = {
      {"empty input", "", "", {"not an RTF file: read as plain text"}},
      {"plain text", "one\r\ntwo *x*", "one\n\ntwo \\*x\\*\n", {"not an RTF file: read as plain text"}},
      {"unknown code page", "{\\rtf1\\ansicpg437 \\'e9}", "\xC3\xA9\n", {"code page 437: read as Windows-1252"}},
      {"text after the end", "{\\rtf1 a}b", "ab\n", {"text after the end of the document"}},
      {"brace after the end", "{\\rtf1 a}}", "a\n", {"text after the end of the document"}},
      {"white space after the end", std::string("{\\rtf1 a} \n\0\0", 13), "a\n", {}},
      {"unclosed group keeps the footnote", "{\\rtf1 a{\\footnote n", "a[^1]\n\n[^1]: n\n",
       {"a group isn't closed"}},
      {"too deep", deep, "deep\n", {"groups nested too deep"}},
      {"only the first structural problem", "{\\rtf1 a}}}b", "ab\n", {"text after the end of the document"}},
      {"metafile picture", "{\\rtf1 {\\pict\\wmetafile8 0102}x}", "x\n", {"a picture in EMF, WMF or PICT format"}},
      {"picture without a format", "{\\rtf1 {\\pict 0102}x}", "x\n", {"a picture in an unknown format"}},
  };
  for (const auto& c : cases) {
    RtfOutput out = read(c.rtf);
    EXPECT_EQ(out.markdown, c.markdown) << c.name;
    EXPECT_EQ(warning_texts(out), c.warnings) << c.name;
  }
}

TEST(RtfReader, ExtraClosingBraceInsideTheDocument) {
  // A stray "}" closes the outer group early; what follows is kept.
  RtfOutput out = read("{\\rtf1 {a}}}");
  EXPECT_EQ(warning_texts(out), std::vector<std::string>{"text after the end of the document"});
  // A lone brace doesn't begin as RTF does, so it is handled as plain text and not reported as a
  // stray one.
  out = read("}");
  EXPECT_EQ(warning_texts(out), std::vector<std::string>{"not an RTF file: read as plain text"});
}

TEST(RtfReader, HandsPicturesToTheSink) {
  std::vector<RtfPictureRef> seen;
  PictureSink sink = [&](const RtfPictureRef& p) -> std::optional<std::string> {
    // Copied, so the pictures can be examined after read_rtf has returned.
    seen.push_back(p);
    return std::string("![](pic)");
  };
  // The hex digits 89 50 4E 47 are the byte 89 and the letters PNG. The Markdown the sink returns
  // becomes a block of its own and splits the paragraph around it.
  RtfOutput out = read_rtf("{\\rtf1 before{\\pict\\pngblip\\picw1 89504E47}after}", {}, sink);
  ASSERT_EQ(seen.size(), 1u);
  auto* pic = std::get_if<EmbeddedPicture>(&seen[0]);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->format, "png");
  EXPECT_EQ(pic->bytes, "\x89PNG");
  EXPECT_EQ(out.markdown, "before\n\n![](pic)\n\nafter\n");

  seen.clear();
  // After bin3 and its blank come three raw bytes, not hex digits; the count tells the reader
  // where they end.
  out = read_rtf("{\\rtf1 {\\pict\\jpegblip\\bin3 \xFF\xD8\xFF}}", {}, sink);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<EmbeddedPicture>(seen[0]).bytes, "\xFF\xD8\xFF");
  EXPECT_EQ(std::get<EmbeddedPicture>(seen[0]).format, "jpg");

  seen.clear();
  // The file name contains a blank, so it runs on to the next control word, and the blank just
  // before that word is not part of it.
  out = read_rtf("{\\rtf1 {{\\NeXTGraphic Drawing 1.png \\width200 \\height100}\\'ac}text}", {}, sink);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<NamedPicture>(seen[0]).name, "Drawing 1.png");
  // The placeholder character after the picture is not text.
  EXPECT_EQ(out.markdown, "![](pic)\n\ntext\n");
}

TEST(RtfReader, PictureDataInNestedGroupsJoinsItsPicture) {
  std::vector<std::string> bytes;
  PictureSink sink = [&](const RtfPictureRef& p) -> std::optional<std::string> {
    bytes.push_back(std::get<EmbeddedPicture>(p).bytes);
    return std::string("![](pic)");
  };
  // The data split over groups nested as deep as the reader allows, and a
  // second picture beside the first: each run joins its own picture.
  const std::size_t nest = kMaxOpenGroups - 10;
  std::string text = "{\\rtf1 {\\pict\\pngblip 89";
  // Halfway down one group holds 50, the innermost gets 4E, and 47 follows after the nest has
  // closed, so the pieces have to join in reading order as 89 50 4E 47.
  for (std::size_t i = 0; i < nest; ++i) text += i == nest / 2 ? "{50" : "{";
  text += "4E";
  for (std::size_t i = 0; i < nest; ++i) text += '}';
  text += "47}{\\pict\\jpegblip FFD8}x}";
  RtfOutput out = read_rtf(text, {}, sink);
  EXPECT_EQ(bytes, (std::vector<std::string>{"\x89PNG", "\xFF\xD8"}));
  EXPECT_EQ(out.markdown, "![](pic)\n\n![](pic)\n\nx\n");
}

TEST(RtfReader, ResolvesScrivenerCommentLinks) {
  CommentTable comments;
  // The flag tells a footnote (true) from a comment (false). Keys are matched without regard to
  // case: the link below says abc-1.
  comments["ABC-1"] = {"{\\rtf1 a {\\b footnote}\\par second}", true};
  comments["DEF-2"] = {"{\\rtf1 a comment}", false};
  RtfOutput out = read(
      "{\\rtf1 See {\\field{\\*\\fldinst HYPERLINK \"scrivcmt://abc-1\"}{\\fldrslt this}} and "
      "{\\field{\\*\\fldinst HYPERLINK \"scrivcmt://DEF-2\"}{\\fldrslt that}}"
      "{\\field{\\*\\fldinst HYPERLINK \"scrivcmt://none\"}{\\fldrslt gone}}}",
      comments);
  // The footnote's two paragraphs are joined by a blank, since a note is written inline. A comment
  // marks the linked words and puts its text in braces after them. A link without an entry in the
  // table leaves its words, "gone", and raises no warning.
  EXPECT_EQ(out.markdown, "See this[^1] and {==that==}{>>a comment<<}gone\n\n[^1]: a **footnote** second\n");
  EXPECT_TRUE(out.warnings.empty());
}
