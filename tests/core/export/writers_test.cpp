/*
 * Feeds short Markdown bodies through the parser and the book builder, then compares what the
 * Markdown, HTML and EPUB writers make of them. Most cases start from a book with one untitled
 * chapter, so the expected text is little more than the body itself. Where a case needs something
 * that parsing cannot give, such as loaded pictures or an odd code block, it sets the field on the
 * built book before writing.
 */
#include <gtest/gtest.h>

#include "core/export/compile_config.hpp"
#include "core/export/epub_writer.hpp"
#include "core/export/html_writer.hpp"
#include "core/export/md_writer.hpp"
#include "core/export/export_fixture.hpp"

namespace zazuv::export_ {
namespace {

using testing::book_of;

// Parses body into a book with one chapter and removes the chapter title, which would otherwise
// head the output. Comments are kept, while suggestions are accepted unless the caller asks for
// marks.
ExportBook one_chapter(const std::string& body, CompileSuggestions s = CompileSuggestions::accept) {
  ExportBook b = book_of(body, s, CompileComments::keep);
  b.divisions[0].chapters[0].title.reset();
  return b;
}

TEST(MarkdownWriter, SingleParagraph) {
  EXPECT_EQ(md::write_book(one_chapter("Hello *there*."), "x-images"), "Hello *there*.\n");
}

TEST(MarkdownWriter, EscapesAtLineStartAndTitle) {
  // The flag says that the text begins a line. There a number with a dot or bracket, or a dash,
  // would start a list and has to be escaped; inside a line it is harmless and stays as it is.
  EXPECT_EQ(md::escape_text("1. Start", true), "1\\. Start");
  EXPECT_EQ(md::escape_text("12) x", true), "12\\) x");
  EXPECT_EQ(md::escape_text("- a", true), "\\- a");
  EXPECT_EQ(md::escape_text("- a", false), "- a");
  EXPECT_EQ(md::escape_text("a_b*c[d]<e>", false), "a\\_b\\*c\\[d\\]\\<e\\>");
  ExportBook b = one_chapter("x");
  b.title_page = true;
  b.title = "1. Start";
  b.author = "Ann_Lee";
  EXPECT_EQ(md::write_book(b, "i"), "# 1\\. Start\n\n*Ann\\_Lee*\n\nx\n");
}

TEST(MarkdownWriter, ScenesPartsAndCode) {
  auto in = testing::input_of({{"a", "one"}, {"b", ""}, {"c", "two `x` ``y`` and `` `z ``"}});
  in.entries = {{true, "Part", {CompileGroup{{"a", "b", "c"}, "Ch"}, CompileGroup{{"a"}, "Ch2"}}}};
  ExportBook b = build_book(in, false, nullptr);
  // The empty scene b keeps its place, so two breaks follow each other. A code span gets the
  // shortest fence that works: ``y`` shrinks to one backtick, while the span that holds a backtick
  // keeps two, with a space to part it from the fence.
  EXPECT_EQ(md::write_book(b, "i"),
            "# Part\n\n## Ch\n\none\n\n* * *\n\n* * *\n\ntwo `x` `y` and `` `z ``\n\n## Ch2\n\none\n");
  // The content has a run of three backticks, so the fence must have four, or the block would end
  // at its second line.
  Block code{.kind = Block::Kind::code_block, .v = "a\n```\nb"};
  ExportBook c = one_chapter("");
  c.divisions[0].chapters[0].scenes[0].blocks = {code};
  EXPECT_EQ(md::write_book(c, "i"), "````\na\n```\nb\n````\n");
}

TEST(MarkdownWriter, ListsNotesAndLinks) {
  // The list keeps its first number, 3, and an empty item still gets its marker.
  EXPECT_EQ(md::write_book(one_chapter("3. first\n\n   second\n4.\n"), "i"), "3. first\n\n   second\n4. \n");
  EXPECT_EQ(md::write_book(one_chapter("A[^n]\n\n[^n]: One.\n\n    Two.\n"), "i"),
            "A[^d1-n]\n\n[^d1-n]: One.\n\n    Two.\n");
  // A target with a space stays in angle brackets, without which it would not parse as a link. The
  // script link is reduced to its text.
  EXPECT_EQ(md::write_book(one_chapter("[a](<x y> \"t\\\"q\") <http://z.org> [s](javascript:alert(1))"), "i"),
            "[a](<x y> \"t\\\"q\") <http://z.org> s\n");
}

TEST(MarkdownWriter, ReviewMarks) {
  EXPECT_EQ(md::write_book(one_chapter("{~~a~>b~~} {--c--} {++d++} {==e==}{>>f<<} {>>g<<}", CompileSuggestions::marked),
                           "i"),
            "{~~a~>b~~} {--c--} {++d++} {==e==}{>>f<<} {>>g<<}\n");
}

TEST(MarkdownWriter, Pictures) {
  ExportBook b = one_chapter("![a b](<../_assets/my pic.png>)\n\n![gone](../_assets/none.png)");
  // The key is the path from the project root, with the ../ of the link resolved. The second
  // picture has no entry, so it disappears together with its paragraph.
  b.image_table["_assets/my pic.png"] = {"my-pic.png", "image/png", "x", 1, 1};
  EXPECT_EQ(md::write_book(b, "my book-images"), "![a b](my%20book-images/my-pic.png)\n");
}

TEST(MarkdownWriter, RoundTripsThroughTheParser) {
  // The second writing is compared with the first and not with this source, because the writer has
  // its own spelling for some marks: *** comes back as * * *.
  const std::string body =
      "Plain *em* **strong** ~~gone~~ `code` [link](http://a.org \"T\") and a_b*c\\d.\n\n"
      "> quoted\n>\n> - one\n> - two\n\n1. a\n2. b\n\n```\nraw <b>\n```\n\n***\n\nLast line\\\nbreak 12. x";
  ExportBook first = one_chapter(body);
  std::string md = md::write_book(first, "i");
  ExportBook second = one_chapter(md);
  EXPECT_EQ(md::write_book(second, "i"), md);
  EXPECT_EQ(second.divisions[0].chapters[0].scenes[0].blocks.size(),
            first.divisions[0].chapters[0].scenes[0].blocks.size());
}

TEST(HtmlWriter, EscapeLangAndCss) {
  // The form feed and U+FFFF are dropped, as XML 1.0 allows neither, while the tab stays.
  EXPECT_EQ(html::escape("a&<>\"'\f\t\uFFFFb"), "a&amp;&lt;&gt;&quot;'\tb");
  EXPECT_EQ(html::document_lang("pt-BR"), "pt-BR");
  // An empty tag, an underscore and a tag of 36 letters all fall back to en.
  for (const std::string& bad : std::vector<std::string>{"", "en_US", std::string(36, 'a')}) EXPECT_EQ(html::document_lang(bad), "en");
  CompilePreset p = default_preset(CompileFormat::html);
  p.font = "My \"Font\"";
  std::string css = html::style_sheet(p, true, false);
  // The quote is written as the CSS escape \22 with a space that ends it. Without the space the F
  // of Font, a hex digit, would be read as part of the escape.
  EXPECT_TRUE(css.starts_with("body { font-family: \"My \\22 Font\\22 \", serif; line-height: 1.5; }\n"));
  EXPECT_NE(css.find("body { max-width: 36em;"), std::string::npos);
  EXPECT_EQ(css.find("ins {"), std::string::npos);
}

TEST(HtmlWriter, DocumentSectionsAndLinks) {
  // The scheme is tested with leading spaces and mixed case, which browsers ignore, so a plain
  // comparison of prefixes would miss it. The relative link has no scheme and is kept.
  auto in = testing::input_of({{"a", "x [bad](  VBScript:msgbox) [ok](rel/page) [t](data:text/html,hi)"}, {"b", "y"}});
  ExportBook b = build_book(in, false, nullptr);
  b.divisions[1].chapters[0].title.reset();
  std::string out = html::write_book(b, default_preset(CompileFormat::html));
  EXPECT_NE(out.find("<section class=\"chapter\" id=\"ch-1\">\n<h1>a</h1>\n<p>x bad <a href=\"rel/page\">ok</a> t</p>"),
            std::string::npos);
  EXPECT_NE(out.find("<section class=\"chapter\" id=\"ch-2\">\n<p>y</p>"), std::string::npos);
  EXPECT_EQ(out.find("VBScript"), std::string::npos);
  EXPECT_EQ(out.find("<section class=\"title-page\""), std::string::npos);
}

TEST(HtmlWriter, NotesAndBackLinks) {
  ExportBook b = one_chapter("A[^a] B[^b] C[^b]\n\n[^a]: One.\n\n[^b]: - item\n");
  std::string out = html::write_book(b, default_preset(CompileFormat::html));
  EXPECT_NE(out.find("<sup><a id=\"ref-2-2\" href=\"#fn-2\" role=\"doc-noteref\">2</a></sup>"), std::string::npos);
  // The back link goes inside the last paragraph of the note. Note b below ends in a list, so its
  // links get a paragraph of their own, and the second one is marked with a 2.
  EXPECT_NE(out.find("<li id=\"fn-1\"><p>One. <a href=\"#ref-1\" role=\"doc-backlink\" title=\"Back\">\u21A9\uFE0E</a></p>"),
            std::string::npos);
  EXPECT_NE(out.find("</ul>\n<p><a href=\"#ref-2\" role=\"doc-backlink\" title=\"Back\">\u21A9\uFE0E</a> <a "
                     "href=\"#ref-2-2\" role=\"doc-backlink\" title=\"Back\">\u21A9\uFE0E2</a></p>\n</li>"),
            std::string::npos);
}

TEST(HtmlWriter, PicturesAndMarks) {
  ExportBook b = one_chapter("![cap](../_assets/p.png)\n\n![](../_assets/q.png)\n\n![x](../_assets/gone.png) {++new++}",
                             CompileSuggestions::marked);
  // The picture bytes are the letters abc, which is YWJj in base64, and ab gives YWI= with its
  // padding. An empty alt text leaves out the caption.
  b.image_table["_assets/p.png"] = {"p.png", "image/png", "abc", 3, 2};
  b.image_table["_assets/q.png"] = {"q.png", "image/png", "ab", 1, 1};
  std::string out = html::write_book(b, default_preset(CompileFormat::html));
  EXPECT_NE(out.find("<figure class=\"image\"><img src=\"data:image/png;base64,YWJj\" alt=\"cap\" width=\"3\" "
                     "height=\"2\" style=\"max-width: 100%; height: auto;\" /><figcaption>cap</figcaption></figure>"),
            std::string::npos);
  EXPECT_NE(out.find("base64,YWI=\" alt=\"\" width=\"1\" height=\"1\" style=\"max-width: 100%; height: auto;\" /></figure>"),
            std::string::npos);
  EXPECT_EQ(out.find("gone"), std::string::npos);
  EXPECT_NE(out.find("<p><ins>new</ins></p>"), std::string::npos);
  EXPECT_NE(out.find("del { text-decoration: line-through; color: #8a3324; }"), std::string::npos);
}

TEST(EpubWriter, IdentifierAndManifestLine) {
  EXPECT_EQ(epub::book_uuid("abc"), epub::book_uuid("abc"));
  std::string u = epub::book_uuid("abc");
  // The prefix urn:uuid: has 9 characters and the UUID 36, which makes 45. The version digit is at
  // 9 + 14 = 23, where 5 stands for a name-based SHA-1 UUID, and the variant digit at 9 + 19 = 28.
  ASSERT_EQ(u.size(), 45u);
  EXPECT_EQ(u[23], '5');
  EXPECT_NE(std::string("89ab").find(u[28]), std::string::npos);
  EXPECT_EQ(epub::manifest_item_line("a", "b", "c", ""), "    <item id=\"a\" href=\"b\" media-type=\"c\"/>\n");
  EXPECT_EQ(epub::manifest_item_line("nav", "nav.xhtml", "application/xhtml+xml", " properties=\"nav\""),
            "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n");
}

TEST(EpubWriter, MimetypeFirstAndStored) {
  auto bytes = epub::write_epub(one_chapter("x"), default_preset(CompileFormat::epub), "2026-01-01T00:00:00Z");
  ASSERT_TRUE(bytes);
  // Local header: name at 30, compression method 0 at 8, sizes 20 at 18 and 22.
  EXPECT_EQ(bytes->substr(30, 8), "mimetype");
  EXPECT_EQ(bytes->substr(8, 2), std::string("\0\0", 2));
  EXPECT_EQ(static_cast<unsigned char>((*bytes)[18]), 20);
  // The name takes bytes 30 to 37, so the content starts at 38, provided that the header has no
  // extra field. Readers recognise an EPUB by these fixed positions.
  EXPECT_EQ(bytes->substr(38, 20), "application/epub+zip");
}

}  // namespace
}  // namespace zazuv::export_
