/*
 * Checks how document text turns into an ExportBook: review marks, headings, pictures, HTML,
 * links, footnotes and the JSON form, then the helpers that count comments, map chapters and
 * settle picture assets. Most cases build a one-document book from a body string, and shape
 * flattens its inline tree into a short string that is compared whole. Cases about numbering
 * across documents edit a CompileInput and call build_book themselves. A build can reuse documents
 * converted by the build before it, so the rebuild test depends on the exact order of its calls.
 */
#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "core/export/book_json.hpp"
#include "core/export/build_book.hpp"
#include "core/export/review_marks.hpp"
#include "core/export/export_fixture.hpp"

namespace zazuv::export_ {
namespace {

using testing::blocks_of;
using testing::book_of;
using K = Inline::Kind;

// Declared ahead because the two overloads call each other: an inline prints its children as a
// list, and a list prints each inline.
std::string shape(const std::vector<Inline>& list);

// Wrapping kinds recurse into c, while text, code, br and note are leaves. The flags show as
// prefixes, so a deletion that belongs to a substitution prints as subdel('old') and a plain one
// as del('old').
std::string shape(const Inline& i) {
  switch (i.kind) {
    case K::text: return "'" + i.v + "'";
    case K::emph: return "em(" + shape(i.c) + ")";
    case K::strong: return "strong(" + shape(i.c) + ")";
    case K::strike: return "s(" + shape(i.c) + ")";
    case K::code: return "code'" + i.v + "'";
    case K::link: return std::string(i.auto_ ? "auto" : "") + "link[" + i.url + "](" + shape(i.c) + ")";
    case K::br: return "br";
    case K::note: return "note" + std::to_string(i.n) + ":" + i.id;
    case K::ins: return "ins(" + shape(i.c) + ")";
    case K::del: return std::string(i.sub ? "sub" : "") + "del(" + shape(i.c) + ")";
    case K::comment: return "comment" + std::to_string(i.n) + "<" + i.text + ">(" + shape(i.c) + ")";
  }
  return "?";
}

// Siblings are parted by one space outside the quotes. Two neighbouring text nodes would print as
// 'a' 'b', so an expected 'a b' also proves that they were merged into one.
std::string shape(const std::vector<Inline>& list) {
  std::string out;
  for (const Inline& i : list) out += (out.empty() ? "" : " ") + shape(i);
  return out;
}

// Shapes only the first block of the built book; later blocks are ignored. By default suggestions
// are accepted and comments dropped, so a test names a setting only when it matters.
std::string para(const std::string& body, CompileSuggestions s = CompileSuggestions::accept,
                 CompileComments c = CompileComments::drop) {
  ExportBook b = book_of(body, s, c);
  const auto& blocks = blocks_of(b);
  // Without this guard an empty book would be indexed at 0, which is undefined. The fixed string
  // makes the comparison fail with a readable value instead.
  if (blocks.empty() || blocks[0].kind != Block::Kind::para) return "<no paragraph>";
  return shape(blocks[0].c);
}

TEST(ReviewMarks, MarkerNumbers) {
  std::string out;
  // The number is written in base sixteen, one noncharacter per digit starting at U+FDE0, and
  // closed by U+FDD3. So 26 is 1 and 10, giving FDE1 FDEA; zero still takes one digit, FDE0.
  push_marker_number(kMarkOpen, 26, out);
  EXPECT_EQ(out, "\uFDD0\uFDE1\uFDEA\uFDD3");
  out.clear();
  push_marker_number(kMarkPoint, 0, out);
  EXPECT_EQ(out, "\uFDD2\uFDE0\uFDD3");
  auto pieces = split_markers("a\uFDD0\uFDE1\uFDEA\uFDD3b\uFDD3\uFDE5c\uFDD1\uFDE1\uFDEA\uFDD3");
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[1].kind, MarkerPiece::Kind::open);
  EXPECT_EQ(pieces[1].n, 26u);
  EXPECT_EQ(pieces[2].text, "b");
  EXPECT_EQ(pieces[3].text, "c");
  EXPECT_EQ(pieces[4].kind, MarkerPiece::Kind::close);
  // Stripping removes single noncharacters even when they form no complete marker, and leaves the
  // letters between them.
  EXPECT_EQ(strip_markers("x\uFDD0y\uFDEFz"), "xyz");
}

TEST(ReviewMarks, SettledAndMarked) {
  const std::string line = "a {++add++} {--gone--} {~~old~>new~~} {==hi==}{>>note<<} z";
  // Removing {--gone--} leaves the spaces on both sides of it next to each other; the expected
  // text has one, so the run is collapsed after the marks are settled.
  EXPECT_EQ(para(line), "'a add new hi z'");
  EXPECT_EQ(para(line, CompileSuggestions::reject), "'a gone old hi z'");
  // Suggestions and comments are set separately: here comments are still dropped, so the
  // highlighted hi joins the plain text around it as ' hi z'.
  EXPECT_EQ(para(line, CompileSuggestions::marked),
            "'a ' ins('add') ' ' del('gone') ' ' subdel('old') ins('new') ' hi z'");
  // The comment follows the highlight with nothing between them, so it wraps the highlighted text
  // rather than standing as an empty point.
  EXPECT_EQ(para(line, CompileSuggestions::accept, CompileComments::keep),
            "'a add new ' comment1<note>('hi') ' z'");
  // A comment apart from the highlight is a comment point; its text is
  // collapsed.
  EXPECT_EQ(para("{==hi==} {>>  two \n words <<}", CompileSuggestions::accept, CompileComments::keep),
            "'hi ' comment1<two words>()");
}

TEST(ReviewMarks, UncarriableMarksDissolve) {
  // Across emphasis: the insertion's text stays unmarked.
  EXPECT_EQ(para("x {++a *b++} c* y", CompileSuggestions::marked), "'x a ' em('b c') ' y'");
  // In a picture's alternative text the deleted text is dropped and no del
  // remains.
  ExportBook pic = book_of("![x{--y--}z](p.png)", CompileSuggestions::marked);
  // at() throws when the book has no block, so the test fails there instead of reading past the
  // end.
  EXPECT_EQ(blocks_of(pic).at(0).alt, "xz");
  // Inside link text the mark is carried.
  EXPECT_EQ(para("[x {++y++}](u)", CompileSuggestions::marked), "link[u]('x ' ins('y'))");
  // The document's own noncharacters never become marks.
  EXPECT_EQ(para("p\uFDD0\uFDE0\uFDD3q\uFDD1\uFDE0\uFDD3r", CompileSuggestions::marked), "'pqr'");
}

TEST(ReviewMarks, CommentsNumberedAcrossTheBook) {
  auto in = testing::input_of({{"d1", "{>>one<<}"}, {"d2", "{>>two<<} {>>three<<}"}});
  in.comments = CompileComments::keep;
  ExportBook b = build_book(in, false, nullptr);
  // The first document uses number 1, so the second starts at 2. The parentheses are empty because
  // neither comment has a highlight to wrap.
  EXPECT_EQ(shape(b.divisions[1].chapters[0].scenes[0].blocks[0].c), "comment2<two>() ' ' comment3<three>()");
}

TEST(ExportBook, HeadingLevels) {
  // Body headings move one level down to leave room for the chapter title: level 1 becomes 2.
  // Level 6 stays 6, since HTML and Markdown have nothing deeper.
  ExportBook b = book_of("# One\n\n###### Six\n");
  EXPECT_EQ(blocks_of(b)[0].level, 2);
  EXPECT_EQ(blocks_of(b)[1].level, 6);
  auto in = testing::input_of({{"d1", "# One"}});
  // A leading true makes the entry a part that holds chapters. The part pushes chapters to level
  // 2, so the same # heading now lands on 3.
  in.entries[0] = {true, "Part", {CompileGroup{{"d1"}, "C"}}};
  ExportBook parted = build_book(in, false, nullptr);
  EXPECT_EQ(parted.chapter_level, 2);
  EXPECT_EQ(parted.divisions[0].chapters[0].scenes[0].blocks[0].level, 3);
}

TEST(ExportBook, PicturesLeaveTheParagraph) {
  ExportBook b = book_of("word ![alt *x*](../_assets/p.png \"T\") word\n\n![only](pic.png)\n");
  const auto& bl = blocks_of(b);
  ASSERT_EQ(bl.size(), 3u);
  // Taking the picture out leaves a space on either side of the gap, and they collapse into one.
  // The picture itself becomes a block after its paragraph.
  EXPECT_EQ(shape(bl[0].c), "'word word'");
  EXPECT_EQ(bl[1].kind, Block::Kind::image);
  EXPECT_EQ(bl[1].alt, "alt x");
  EXPECT_EQ(bl[1].title, "T");
  // Paths resolve as if the document lay in the manuscript folder: ../_assets/p.png climbs out to
  // _assets/p.png, while a bare pic.png becomes manuscript/pic.png.
  EXPECT_EQ(bl[1].asset, "_assets/p.png");
  EXPECT_EQ(bl[2].asset, "manuscript/pic.png");
  EXPECT_EQ(b.images, 2u);
}

TEST(ExportBook, HtmlIsNeverRawMarkup) {
  ExportBook b = book_of("<!-- seen -->\n\n```\n<!-- kept -->\n```\n\n<div>\n*em*\n</div>\n\n<br>\n\na <b>bold</b> c\n");
  const auto& bl = blocks_of(b);
  // The body has five pieces but yields four blocks, because a <br> standing alone leaves nothing
  // behind.
  ASSERT_EQ(bl.size(), 4u);
  EXPECT_EQ(shape(bl[0].c), "'<!-- seen -->'");
  EXPECT_EQ(bl[1].v, "<!-- kept -->");
  EXPECT_EQ(shape(bl[2].c), "em('em')");
  EXPECT_EQ(shape(bl[3].c), "'a ' strong('bold') ' c'");
}

// Letters written as HTML: entities, line breaks and emphasis read as the
// text they mean, in HTML blocks and in running text; no escape is left.
TEST(ExportBook, HtmlLettersKeepTheirBreaksEmphasisAndCharacters) {
  // Each pair is a body and its expected shape. In the misnested row </b> also closes the inner
  // <i>, so the later </i> matches nothing and disappears. The 3 after < cannot begin a tag name,
  // so that sign stays text. In the last row the <em> that is never closed and the stray </b> both
  // vanish, leaving their words plain.
  const std::pair<std::string, std::string> cases[] = {
      {"<p>&ldquo;I went to see my <em>husband</em>,&rdquo; she said.</p>",
       "'\u201cI went to see my ' em('husband') ',\u201d she said.'"},
      {"<p>\nto see my <EM>husband</EM> &amp; the <span class=\"x\">boy</span>\n</p>",
       "'to see my ' em('husband') ' & the boy'"},
      {"<p>Dear Sir,<br/>\nI write in haste.<br />\nYours,</p>", "'Dear Sir,' br 'I write in haste.' br 'Yours,'"},
      {"<div class=\"letter\">\n<p>My dear,\n<br>\nCome.</p>\n</div>", "'My dear,' br 'Come.'"},
      {"<blockquote>\n<p><i>In haste</i>, <b>J.</b></p>\n</blockquote>", "em('In haste') ', ' strong('J.')"},
      {"<div>\n<strong>\nAll of it\n</strong>\n</div>", "strong('All of it')"},
      {"<p><3 always, &lt;b&gt; not bold</p>", "'<3 always, <b> not bold'"},
      {"<p><b><i>both</b> then plain</i></p>", "strong(em('both')) ' then plain'"},
      {"a <strong>loud</strong> <i>x</i> word<br>\nnext", "'a ' strong('loud') ' ' em('x') ' word' br 'next'"},
      {"left <em>open and a </b> stray close", "'left open and a stray close'"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(para(body), want) << body;
  // Deep tag nesting stays within the writers' bound.
  const ExportBook deep = book_of("<p>" + [] {
    // Builds 5000 opening tags that are never closed; the lambda is called on the spot to give the
    // string.
    std::string t;
    for (int i = 0; i < 5000; ++i) t += "<em>";
    return t;
  }() + "x</p>");
  EXPECT_FALSE(blocks_of(deep).empty());
}

TEST(ExportBook, LinksAndText) {
  // A bare address and one in angle brackets both become links, but only the bracketed one sets
  // auto_.
  EXPECT_EQ(para("see http://x.org and <http://y.org>"),
            "'see ' link[http://x.org]('http://x.org') ' and ' autolink[http://y.org]('http://y.org')");
  // A vertical tab becomes a line break and a form feed a space, the latter inside code as well.
  // Wiki brackets and straight quotes pass through as typed.
  EXPECT_EQ(para("[[Wiki]] \"q\" a\vb c\fd `e\ff`"), "'[[Wiki]] \"q\" a' br 'b c d ' code'e f'");
  // Strikethrough is read as markup, while pipes stay plain text and start no table.
  EXPECT_EQ(para("~~gone~~ | a | b |"), "s('gone') ' | a | b |'");
}

TEST(ExportBook, Footnotes) {
  auto in = testing::input_of({{"d1", "A[^n] B[^n] C[^x.y].\n\n[^n]: First.\n\n[^x.y]: Second.\n\n[^lone]: Nobody.\n"},
                               {"d2", "D[^n].\n\n[^n]: Other.\n"}});
  ExportBook b = build_book(in, false, nullptr);
  // A second reference to the same label reuses its number, so both uses of n show 1 and x.y gets
  // 2. The id joins document and label, with the dot turned into an underscore.
  EXPECT_EQ(shape(b.divisions[0].chapters[0].scenes[0].blocks[0].c),
            "'A' note1:d1-n ' B' note1:d1-n ' C' note2:d1-x_y '.'");
  // Numbering runs on through the book. The label n occurs in both documents, but the document
  // prefix keeps d1-n and d2-n apart, and the second gets number 3.
  ASSERT_EQ(b.notes.size(), 3u);
  EXPECT_EQ(b.notes[0].id, "d1-n");
  EXPECT_EQ(shape(b.notes[0].blocks[0].c), "'First.'");
  EXPECT_EQ(b.notes[2].id, "d2-n");
  EXPECT_EQ(b.notes[2].n, 3u);
  // A definition that no reference uses gets no number; its source text, line end included, goes
  // to dropped.
  EXPECT_EQ(b.dropped, (std::vector<std::string>{"Nobody.\n"}));
  // The definition-finding paragraph is not part of the text.
  EXPECT_EQ(b.divisions[0].chapters[0].scenes[0].blocks.size(), 1u);
}

TEST(ExportBook, DeepNestingAndControlCharacters) {
  // Thousands of nested quote and emphasis markers must not exhaust the stack in code that walks
  // the tree recursively.
  ExportBook b = book_of(std::string(5000, '>') + " deep\n\n" + std::string(3000, '*') + "x" + std::string(3000, '*'));
  EXPECT_FALSE(blocks_of(b).empty());
  auto in = testing::input_of({{"d1", "x"}});
  // The escape \x01 ends before t because t is no hex digit. In a title the control character 1 is
  // removed, while the vertical tab becomes a space, not a break, and is not trimmed.
  in.title = "Ti\x01tle\x0b";
  EXPECT_EQ(build_book(in, true, nullptr).title, "Title ");
}

}  // namespace
}  // namespace zazuv::export_

namespace zazuv::export_ {
namespace {

// A build after another takes the documents it converted unchanged; the
// book is the one a build converting every document gives, whatever
// changed in between: a word late in the book, a note or a comment put in
// early (which renumbers the ones after), a document used twice, the
// review settings, a part.
TEST(ExportBook, ABuildAfterAnotherIsABuildFromScratch) {
  // The documents start with notes a, b, c and d numbered 1 to 4, where d is referenced only from
  // inside note c, and with comments 1 in d1 and 2 in d3. The steps below shift these numbers.
  CompileInput in = testing::input_of({{"d1", "One[^a] {==two==}{>>first<<}.\n\n[^a]: Note [x](https://x.test).\n"},
                                       {"d2", "Three ![p](../_assets/p.png) {++four++}[^b].\n\n[^b]: Two.\n[^u]: Unused.\n"},
                                       {"d3", "Five {>>second<<} six[^c].\n\n[^c]: Three[^d].\n[^d]: Inner.\n"}});
  in.comments = CompileComments::keep;
  // Comparing the serialised book as one string catches a difference in any field that reaches the
  // JSON, not just in the text.
  auto whole = [](const ExportBook& b) {
    std::string out = json::write(to_json_value(b));
    for (const Note& n : b.notes) out += "|" + n.id;
    return out;
  };
  // Shares no document id with the book under test, so building it leaves nothing that could be
  // reused.
  const CompileInput other = testing::input_of({{"x1", "Unrelated[^z].\n\n[^z]: Z.\n"}});
  int step = 0;
  auto same = [&] {
    // This build comes right after one of the previous state, so it may reuse whatever the edit
    // left alone. It must run before the unrelated book is built, or both results would be from
    // scratch and the comparison would prove nothing.
    const std::string after = whole(build_book(in, true, nullptr));
    // A build of another book leaves nothing of this one to take.
    (void)build_book(other, true, nullptr);
    const std::string scratch = whole(build_book(in, true, nullptr));
    EXPECT_EQ(after, scratch) << "step " << step;
    ++step;
    // The next step starts after a build of this one.
    (void)build_book(in, true, nullptr);
  };
  same();
  // Only the last document changes, so the first two keep both their content and their numbers.
  in.docs["d3"].body = "Five {>>second<<} six more[^c].\n\n[^c]: Three[^d].\n[^d]: Inner.\n";
  same();
  // The new note z takes 1, which moves a to 2 and b to 3. Documents d2 and d3 have the same text
  // as before but must come out with new numbers.
  in.docs["d1"].body = "Zero[^z] one[^a] {==two==}{>>first<<}.\n\n[^a]: Note.\n[^z]: New.\n";
  same();
  // A second comment in d1 moves the one in d3 from 2 to 3, although the text of d3 is the same.
  in.docs["d1"].body = "Zero[^z] one[^a] {==two==}{>>first<<}{>>again<<}.\n\n[^a]: Note.\n[^z]: New.\n";
  same();
  in.entries.push_back(in.entries[1]);  // d2 again, its notes already numbered
  same();
  in.suggestions = CompileSuggestions::reject;
  same();
  in.comments = CompileComments::drop;
  same();
  // The braces build a new entry with its own copy of the chapter before the old entry is
  // replaced, so reading entries[0] on the right works.
  in.entries[0] = {true, "Part", {in.entries[0].chapters[0]}};
  same();
  // A document met again at the count of notes it was first converted at,
  // its own notes numbered by its first time.
  in = testing::input_of({{"e1", "A[^a].\n\n[^a]: N.\n"}, {"e2", "B[^b].\n\n[^b]: M.\n"}});
  same();
  // The book is now e2 twice. Its second use comes after one note, just as in the step before, but
  // there its note was number 2 and here the first use has already made it 1. Reuse that looks
  // only at the count of notes would give 2 again.
  in.entries[0] = in.entries[1];
  same();
}

TEST(ExportBookJson, FieldsInRecordOrderWithNulls) {
  // One body with nearly every block kind, so that a single comparison fixes the shape of each
  // record.
  CompileInput in = testing::input_of({{"d1", "Hi *you*[^a] {~~old~>new~~} {==x==}{>>c<<}\n\n"
                                              "> q\n\n3. item\n\n```\ncode\n```\n\n---\n\n"
                                              "![alt](../_assets/p.png \"T\")\n\n[^a]: N.\n[^z]: Unused.\n"}});
  in.comments = CompileComments::keep;
  in.suggestions = CompileSuggestions::marked;
  // A part whose only chapter has no title and no documents shows that a missing title is written
  // as null and an empty list as [].
  in.entries.push_back({true, "Part", {CompileGroup{{}, std::nullopt}}});
  ExportBook b = build_book(in, true, nullptr);
  // The comparison is on exact text, so field order counts too. The image keeps the path as
  // written in src and the resolved one in asset, and chapter_level is 2 even for the chapter
  // outside the part.
  EXPECT_EQ(
      json::write(to_json_value(b)),
      R"({"id":"pbook001","title":"The Book","author":null,"lang":"en","title_page":true,"chapter_level":2,)"
      R"("divisions":[{"t":"chapter","title":"d1","scenes":[{"id":"d1","blocks":[)"
      R"({"t":"para","c":[{"t":"text","v":"Hi "},{"t":"emph","c":[{"t":"text","v":"you"}]},)"
      R"({"t":"note","id":"d1-a","n":1},{"t":"text","v":" "},{"t":"del","c":[{"t":"text","v":"old"}],"sub":true},)"
      R"({"t":"ins","c":[{"t":"text","v":"new"}]},{"t":"text","v":" "},)"
      R"({"t":"comment","id":1,"text":"c","c":[{"t":"text","v":"x"}]}]},)"
      R"({"t":"quote","c":[{"t":"para","c":[{"t":"text","v":"q"}]}]},)"
      R"({"t":"list","ordered":true,"start":3,"items":[[{"t":"para","c":[{"t":"text","v":"item"}]}]]},)"
      R"({"t":"code_block","v":"code"},{"t":"scene_break"},)"
      R"({"t":"image","src":"../_assets/p.png","alt":"alt","title":"T","asset":"_assets/p.png"}]}]},)"
      R"({"t":"part","title":"Part","chapters":[{"title":null,"scenes":[]}]}],)"
      R"("notes":[{"id":"d1-a","n":1,"blocks":[{"t":"para","c":[{"t":"text","v":"N."}]}]}],)"
      R"("docs":1,"excluded":0,"images":1,"images_skipped":0,"dropped":["Unused.\n"]})");
}

}  // namespace
}  // namespace zazuv::export_

namespace zazuv::ir {
namespace {

using export_::Block;
using export_::Inline;
using K = Inline::Kind;
using BK = Block::Kind;

Inline comment_of(std::vector<Inline> c = {}) { return Inline::wrap(K::comment, std::move(c)); }
// Leaves kind at the default of Block; a test that needs the same content under another kind sets
// it afterwards, as the heading below does.
Block para_of(std::vector<Inline> c) {
  Block b;
  b.c = std::move(c);
  return b;
}
Block of_kind(BK k) {
  Block b;
  b.kind = k;
  return b;
}

TEST(CommentCounts, EveryDepthAndKind) {
  EXPECT_EQ(count_comments_in_blocks({}), 0u);
  EXPECT_EQ(count_comments_in_inlines({}), 0u);

  // The second item of a list holds a quote whose paragraph holds an emph
  // around a comment.
  Block quote = of_kind(BK::quote);
  quote.blocks.push_back(para_of({Inline::wrap(K::emph, {comment_of()})}));
  Block list = of_kind(BK::list);
  list.items = {{para_of({Inline::of_text("a")})}, {quote}};
  // The count goes list, second item, quote, paragraph, emph, comment, and finds 1.
  EXPECT_EQ(count_comments_in_blocks({list}), 1u);
  EXPECT_EQ(count_comments_in_list_items(list.items), 1u);

  // A comment inside a comment counts as well: 1 for the outer and 1 for the inner.
  EXPECT_EQ(count_comments_in_inlines({comment_of({comment_of()})}), 2u);
  EXPECT_EQ(count_comments_in_inlines({Inline::wrap(K::link, {comment_of()})}), 1u);
  EXPECT_EQ(count_comments_in_inlines({Inline::wrap(K::del, {comment_of()})}), 1u);
  EXPECT_EQ(count_comments_in_inlines({Inline::wrap(K::strike, {Inline::wrap(K::ins, {comment_of()})})}), 1u);

  // A note reference is not followed, whatever its note holds; a code
  // block, picture or scene break adds nothing; a heading counts like a
  // paragraph.
  Inline note;
  // Built by hand with a comment inside, so the heading's total of 1 proves that a note's children
  // are skipped.
  note.kind = K::note;
  note.c = {comment_of()};
  Block heading = para_of({comment_of(), note});
  heading.kind = BK::heading;
  EXPECT_EQ(count_comments_in_blocks({heading, of_kind(BK::code_block), of_kind(BK::image),
                                      of_kind(BK::scene_break)}),
            1u);
  // The sum functions add to the start value they are given, so one comment on top of 5 gives 6.
  EXPECT_EQ(sum_block_comments({heading}, 5), 6u);
  EXPECT_EQ(sum_inline_comments({comment_of()}, 7), 8u);
}

TEST(MapChapter, TitleCopiedAndOneSceneADocumentInOrder) {
  std::vector<std::string> asked;
  // Records each id as it is asked for and marks the scene it returns, so both the order of calls
  // and the use of the results can be checked.
  auto scene_of = [&](const std::string& id) {
    asked.push_back(id);
    return export_::Scene{id + "!", {}};
  };
  export_::Chapter ch = map_chapter(export_::CompileGroup{{"b", "a", "c"}, "Two"}, scene_of);
  EXPECT_EQ(ch.title, "Two");
  EXPECT_EQ(asked, (std::vector<std::string>{"b", "a", "c"}));
  ASSERT_EQ(ch.scenes.size(), 3u);
  EXPECT_EQ(ch.scenes[2].id, "c!");
  // An empty group still gives a chapter; its title stays unset rather than becoming an empty
  // string.
  export_::Chapter untitled = map_chapter(export_::CompileGroup{{}, std::nullopt}, scene_of);
  EXPECT_FALSE(untitled.title);
  EXPECT_TRUE(untitled.scenes.empty());
}

TEST(ImageAssets, DistinctInFirstOrderAndUnloadedDropped) {
  auto image = [](std::optional<std::string> asset) {
    Block b = of_kind(BK::image);
    b.asset = std::move(asset);
    return b;
  };
  std::vector<Block> blocks{image("a"), para_of({}), image("b"), image("a"), image(std::nullopt)};
  std::vector<std::string> assets;
  // The caller's list is carried from block to block, which is how the second a is recognised. The
  // paragraph and the picture without an asset add nothing.
  for (const Block& b : blocks) distinct_image_assets(assets, b);
  EXPECT_EQ(assets, (std::vector<std::string>{"a", "b"}));

  std::uint32_t skipped = 0;
  for (Block& b : blocks) drop_unloaded_image_assets({"b"}, skipped, b);
  EXPECT_EQ(skipped, 3u);  // both "a" and the one that never had a picture
  EXPECT_FALSE(blocks[0].asset);
  EXPECT_EQ(blocks[2].asset, "b");

  // The counter is added to, not set, so it starts again at zero. The pictures that lost their
  // asset in the first pass count again: two a, the one without an asset and now b make 4.
  skipped = 0;
  for (Block& b : blocks) drop_unloaded_image_assets({}, skipped, b);
  EXPECT_EQ(skipped, 4u);
  EXPECT_FALSE(blocks[2].asset);
}

}  // namespace
}  // namespace zazuv::ir
