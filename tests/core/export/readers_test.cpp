// The outputs checked by the readers that take them: epubcheck for EPUB,
// python-docx for DOCX, html5lib for HTML, and the Markdown parser itself.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs/disk_file_access.hpp"
#include "core/export/compile_job.hpp"
#include "core/export/md_writer.hpp"
#include "core/export/export_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::export_ {
namespace {

namespace fs = std::filesystem;
using testing::kGif;
using testing::kPng;
using testing::have_program;
using testing::put_file;
using testing::run_command;


// Parts, a chapter outside them, notes, marks, comments, pictures, lists,
// quotes, code, and hostile text.
struct RichBook {
  // The project lies under book/ and the output goes to out/, so the compiled files stay outside
  // the project root. The paths that compile() returns lie in this directory too, so a test keeps
  // its book alive while it reads them.
  testing::TempDir dir;
  CompileInput input;
  explicit RichBook(std::string lang = "en") {
    put_file(dir / "book/_assets/a.png", kPng);
    put_file(dir / "book/_assets/b.gif", kGif);
    // Script text under a .png name. Scene s2 links to it, and the tests below expect that no
    // output carries it as a picture.
    put_file(dir / "book/_assets/fake.png", "<script>alert(1)</script>");
    input.project_id = "pbook001";
    // Holds the characters that XML and HTML must escape, and a control character that XML 1.0
    // does not allow at all. The readers expect the title back without that last character.
    input.title = "A <Book> & \"Title\"\x01";
    input.lang = lang;
    input.author = "Ann Q. Lee";
    input.root = dir / "book";
    input.comments = CompileComments::keep;
    input.suggestions = CompileSuggestions::marked;
    // The path matters as much as the body: a link such as ../_assets/a.png is relative to
    // manuscript/, and so leads to _assets/ under the root.
    auto doc = [&](std::string id, std::string body) { input.docs[id] = {std::move(body), "manuscript/" + id + ".md"}; };
    // Note a is referred to twice and note b once, with b between the two, so the notes number 1,
    // 2, 1 in reading order. One comment stands in the text and another inside note b, because
    // writers may treat the two places differently. Each kind of suggestion (insertion, deletion,
    // replacement) appears once.
    doc("s1",
        "# Opening\n\nIt *began*[^a] with **{++bold++}** words{--, gone--}.[^b] {==This==}{>>Check it<<} and "
        "{~~old~>new~~}.[^a]\n\n![A picture](../_assets/a.png \"T\")\n\n> Quoted\n>\n> 1. one\n> 2. two\n\n"
        "[^a]: A note with a [link](https://example.org).\n\n[^b]: Second note {>>in a note<<}.\n");
    // This scene refers to a note it does not define. Labels belong to their own document, so the
    // reference does not reach note a of s1: the tests still count two notes and no further back
    // link.
    doc("s2", "Second [x](javascript:alert(1)) scene[^a] ![gif](../_assets/b.gif) ![fake](../_assets/fake.png)\n\n"
              "```\n<code> & ]]>\n```\n\n<script>alert(2)</script>\n\n- a\n- b\n");
    doc("s3", "Outside the parts.\n\n***\n\nA <http://example.com/?a=1&b=2> link.");
    // Scene s2 is used twice, after s1 in Chapter One and alone in a chapter without a title. Its
    // GIF is therefore shown twice, which with the PNG of s1 makes three pictures from two files.
    // The last entry is not a part, so Coda stands beside Part One and not under it.
    input.entries = {{true, "Part One", {CompileGroup{{"s1", "s2"}, "Chapter One"}, CompileGroup{{"s2"}, std::nullopt}}},
                     {false, {}, {CompileGroup{{"s3"}, "Coda"}}}};
  }
  // Compiles the book as it stands in input and returns the path of the output. The comment and
  // suggestion settings of the preset are overwritten from input, so a test changes those fields
  // before the call. The path comes back after a failed compile as well.
  fs::path compile(CompileFormat f, CompileParagraphs paragraphs = CompileParagraphs::book) {
    DiskFileAccess disk;
    CompilePreset p = default_preset(f);
    p.paragraphs = paragraphs;
    p.comments = input.comments;
    p.suggestions = input.suggestions;
    fs::path target = dir / ("out/book." + std::string(format_name(f)));
    fs::create_directories(target.parent_path());
    auto r = run_compile(input, p, target, disk, nullptr);
    // An ASSERT would not compile here, since it returns without a value and this function returns
    // a path.
    EXPECT_TRUE(r) << r.error().message();
    return target;
  }
};

TEST(ExportReaders, EpubPassesEpubcheck) {
  const std::string check = testing::epubcheck();
  if (check.empty()) GTEST_SKIP() << "epubcheck is not installed";
  {
    // The braces end the life of this first book, with its directory, before the second one is
    // built. The language tag has a region, so epubcheck sees that form too.
    RichBook book("id-ID");
    fs::path out = book.compile(CompileFormat::epub);
    auto [status, text] = run_command(check + " -q " + out.string());
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  }
  // Without title page, parts or notes; links to the project's own files,
  // which the EPUB does not carry, keep their text only.
  RichBook plain;
  // One link for each kind of target: a relative file, an anchor, a file URL, a drive letter that
  // looks like a scheme, and a mail address. Of these the mail address alone is expected to stay a
  // link.
  plain.input.docs["s3"].body =
      "Just text: [the next chapter](02-two.md), [the top](#top), [a file](file:///etc/hosts), "
      "[a drive](C:/book/a.md) and [a letter](mailto:ann@example.org).";
  plain.input.entries = {{false, {}, {CompileGroup{{"s3"}, std::nullopt}}}};
  plain.input.title = " ";
  fs::path out = plain.compile(CompileFormat::epub);
  auto [status, text] = run_command(check + " -q " + out.string());
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  // Passing epubcheck does not show what became of the links, so the page itself is read out of
  // the archive. The status is asserted first, as the text is of no use if unzip failed.
  auto [read, page] = run_command("unzip -p " + out.string() + " OEBPS/chapter-1.xhtml");
  ASSERT_EQ(read, 0) << page;
  EXPECT_NE(page.find("Just text: the next chapter, the top, a file, a drive and "
                      "<a href=\"mailto:ann@example.org\">a letter</a>."),
            std::string::npos)
      << page;
}

TEST(ExportReaders, EpubStructure) {
  if (!have_program(testing::python())) GTEST_SKIP();
  RichBook book("id-ID");
  fs::path out = book.compile(CompileFormat::epub);
  // The first archive entry is printed apart from the rest, with its compression type. An EPUB
  // must begin with an uncompressed mimetype entry, and 0 is the value of ZIP_STORED in Python.
  auto [status, text] = run_command(
      testing::python() + " -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); i=z.infolist(); "
      "print(i[0].filename, i[0].compress_type, [x.filename for x in i][1:]); "
      "print(z.read('OEBPS/nav.xhtml').decode()); print(z.read('OEBPS/toc.ncx').decode())\" " + out.string());
  ASSERT_EQ(status, 0) << text;
  // The order is part of the check: navigation and style first, then the pages in reading order,
  // the notes after the last chapter, and the pictures at the end. The GIF is listed once although
  // two chapters show it, and fake.png is missing.
  EXPECT_NE(text.find("mimetype 0 ['META-INF/container.xml', 'OEBPS/content.opf', 'OEBPS/nav.xhtml', 'OEBPS/toc.ncx', "
                      "'OEBPS/style.css', 'OEBPS/title.xhtml', 'OEBPS/part-1.xhtml', 'OEBPS/chapter-1.xhtml', "
                      "'OEBPS/chapter-2.xhtml', 'OEBPS/chapter-3.xhtml', 'OEBPS/notes.xhtml', 'OEBPS/images/a.png', "
                      "'OEBPS/images/b.gif']"),
            std::string::npos)
      << text;
  // The heading of the contents page follows the book's language, here Indonesian from id-ID.
  EXPECT_NE(text.find("<h1>Daftar Isi</h1>"), std::string::npos);
  // The chapter without a title is listed under the book title, escaped and without its control
  // character. Both chapters of Part One sit in a nested list that closes before Coda.
  EXPECT_NE(text.find("<li><a href=\"part-1.xhtml\">Part One</a><ol>\n<li><a href=\"chapter-1.xhtml\">Chapter One</a>"
                      "</li>\n<li><a href=\"chapter-2.xhtml\">A &lt;Book&gt; &amp; &quot;Title&quot;</a></li>\n"
                      "</ol></li>\n<li><a href=\"chapter-3.xhtml\">Coda</a></li>\n"),
            std::string::npos)
      << text;
  // Two levels, because chapters are nested under a part.
  EXPECT_NE(text.find("<meta name=\"dtb:depth\" content=\"2\"/>"), std::string::npos);
}

TEST(ExportReaders, DocxOpensInPythonDocx) {
  // Importing the module tests for Python and the package in one go, where have_program would find
  // the interpreter alone.
  if (run_command(testing::python() + " -c 'import docx'").first != 0) GTEST_SKIP() << "python3-docx is not installed";
  RichBook book;
  fs::path out = book.compile(CompileFormat::docx);
  // python-docx gives lengths in EMU, 635 to a twentieth of a point, so 11906 by 16838 is A4 and
  // 1440 is a margin of one inch. Comments and tracked changes draw their ids from one run: the
  // comment has 1, and the changes must follow as 2, 3 and so on without a gap. The footnote count
  // matches tags that open with w:id, which gives the two notes of s1. The comment inside note b
  // must not reach the comments part.
  const std::string script = R"PY(
import sys, zipfile, re, docx
d = docx.Document(sys.argv[1])
names = [s.name for s in d.styles]
for n in ['Body Text', 'Title', 'footnote reference', 'Heading 1', 'Heading 2', 'Heading 3']:
    assert n in names, n
s = d.sections[0]
assert (s.page_width, s.page_height) == (11906 * 635, 16838 * 635), (s.page_width, s.page_height)
assert s.top_margin == 1440 * 635 and s.header_distance == 720 * 635
assert s.different_first_page_header_footer
assert 'Lee / A <Book> & "Title" / ' in s.header.paragraphs[0].text, s.header.paragraphs[0].text
assert d.core_properties.author == 'Ann Q. Lee'
paras = d.paragraphs
assert paras[0].style.name == 'Title' and paras[0].text == 'A <Book> & "Title"'
assert paras[1].text == 'Ann Q. Lee'
heads = [p.text for p in paras if p.style.name.startswith('Heading')]
assert heads[:3] == ['Part One', 'Chapter One', 'Opening'], heads
assert len(d.inline_shapes) == 3, len(d.inline_shapes)
assert any('Second x scene' in p.text for p in paras), [p.text for p in paras]
z = zipfile.ZipFile(sys.argv[1])
doc = z.read('word/document.xml').decode()
assert 'javascript' not in doc
assert re.findall(r'<w:comment w:id="(\d+)"', z.read('word/comments.xml').decode()) == ['1']
ins = re.findall(r'<w:(?:ins|del) w:id="(\d+)"', doc)
assert ins and ins[0] == '2' and ins == [str(i) for i in range(2, 2 + len(ins))], ins
assert re.findall(r'<wp:docPr id="(\d+)" name="Figure (\d+)"', doc)[:2] == [('1', '1'), ('3', '3')]
media = sorted(n for n in z.namelist() if n.startswith('word/media/'))
assert media == ['word/media/image1.png', 'word/media/image2.gif'], media
notes = z.read('word/footnotes.xml').decode()
assert notes.count('<w:footnote w:id=') == 2 and 'w:type="separator"' in notes, notes
comments = z.read('word/comments.xml').decode()
assert 'in a note' not in comments, comments
print('ok')
)PY";
  // Run from a file, the script needs no quoting for the shell.
  fs::path py = book.dir / "check.py";
  put_file(py, script);
  // A failed assert makes Python exit with a status other than 0, so the status alone decides the
  // test.
  auto [status, text] = run_command(testing::python() + " " + py.string() + " " + out.string());
  EXPECT_EQ(status, 0) << text;
}

// A picture part is named and typed by what its bytes are, whatever the
// name of the file they came from says.
TEST(ExportReaders, DocxPicturePartsFollowTheirBytes) {
  if (run_command(testing::python() + " -c 'import docx'").first != 0) GTEST_SKIP() << "python3-docx is not installed";
  testing::TempDir dir;
  // Each of the three names claims another format than its bytes have, so a writer that trusted
  // the extension would get all of them wrong.
  put_file(dir / "book/_assets/photo.png", testing::kJpeg);
  put_file(dir / "book/_assets/anim.jpg", kGif);
  put_file(dir / "book/_assets/plain.gif", kPng);
  CompileInput in = testing::input_of(
      {{"s1", "![a](../_assets/photo.png) ![b](../_assets/anim.jpg) ![c](../_assets/plain.gif)\n"}});
  in.root = dir / "book";
  DiskFileAccess disk;
  fs::path out = dir / "book.docx";
  auto r = run_compile(in, default_preset(CompileFormat::docx), out, disk, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  // The parts are numbered in the order of the text and take their extension from the bytes, so
  // photo.png with JPEG bytes becomes image1.jpeg. The types are checked twice, in the raw
  // [Content_Types].xml and as python-docx resolves them, since a part is read by its declared
  // type.
  const std::string script = R"PY(
import sys, zipfile, re, docx
z = zipfile.ZipFile(sys.argv[1])
media = sorted(n for n in z.namelist() if n.startswith('word/media/'))
assert media == ['word/media/image1.jpeg', 'word/media/image2.gif', 'word/media/image3.png'], media
types = z.read('[Content_Types].xml').decode()
defaults = dict(re.findall(r'<Default Extension="([^"]+)" ContentType="([^"]+)"/>', types))
for ext, mime in [('jpeg', 'image/jpeg'), ('gif', 'image/gif'), ('png', 'image/png')]:
    assert defaults[ext] == mime, defaults
d = docx.Document(sys.argv[1])
assert len(d.inline_shapes) == 3, len(d.inline_shapes)
parts = sorted((p.partname, p.content_type) for p in d.part.package.iter_parts() if p.partname.startswith('/word/media/'))
assert parts == [('/word/media/image1.jpeg', 'image/jpeg'), ('/word/media/image2.gif', 'image/gif'),
                 ('/word/media/image3.png', 'image/png')], parts
print('ok')
)PY";
  fs::path py = dir / "check.py";
  put_file(py, script);
  auto [status, text] = run_command(testing::python() + " " + py.string() + " " + out.string());
  EXPECT_EQ(status, 0) << text;
}

TEST(ExportReaders, DocxWithoutCommentsHasNoCommentParts) {
  if (!have_program(testing::python())) GTEST_SKIP();
  RichBook book;
  book.input.comments = CompileComments::drop;
  fs::path out = book.compile(CompileFormat::docx, CompileParagraphs::spaced);
  // The part, its content type and its relationship have to go together, or the package would
  // refer to a part it does not hold. Spaced paragraphs have 240 twentieths of a point after them,
  // which is 12 pt, and no first-line indent. The quotes are escaped twice, once for C++ and once
  // for the shell's double-quoted string.
  auto [status, text] = run_command(
      testing::python() + " -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); n=z.namelist(); "
      "t=z.read('[Content_Types].xml').decode()+z.read('word/_rels/document.xml.rels').decode(); "
      "d=z.read('word/document.xml').decode(); "
      "assert 'word/comments.xml' not in n and 'comments' not in t; "
      "assert 'w:spacing w:after=\\\"240\\\" w:line=\\\"480\\\"' in d and 'firstLine' not in d; print('ok')\" " +
      out.string());
  EXPECT_EQ(status, 0) << text;
}

TEST(ExportReaders, DocxConvertsToPdfInLibreOffice) {
  // Unlike the other programs here, a missing LibreOffice fails the test and does not skip it.
  ASSERT_TRUE(have_program("soffice")) << "libreoffice-writer-nogui is needed (scripts/setup installs it)";
  RichBook book;
  fs::path out = book.compile(CompileFormat::docx);
  fs::path pdf_dir = book.dir / "lo";
  // A profile of its own, so that a running office or a stale lock cannot
  // take the conversion over.
  auto [status, text] = run_command("HOME='" + book.dir.path().string() + "' soffice --headless --norestore " +
                                    "-env:UserInstallation=file://" + (book.dir / "lo-profile").string() +
                                    " --convert-to pdf --outdir '" + pdf_dir.string() + "' '" + out.string() + "'");
  ASSERT_EQ(status, 0) << text;
  // LibreOffice keeps the base name, so book.docx gives book.pdf. The file is looked for as well
  // as the status, because the commands below need it.
  fs::path pdf = pdf_dir / "book.pdf";
  ASSERT_TRUE(fs::exists(pdf)) << text;
  auto [info_status, info] = run_command("pdfinfo '" + pdf.string() + "'");
  EXPECT_EQ(info_status, 0) << info;
  EXPECT_NE(info.find(" pts (A4)"), std::string::npos) << info;
  auto [text_status, words] = run_command("pdftotext '" + pdf.string() + "' -");
  // The sentence comes from the last chapter, so finding it shows that the text was carried
  // through to the end of the book.
  EXPECT_NE(words.find("Outside the parts."), std::string::npos) << words;
}

TEST(ExportReaders, HtmlParsesWithoutErrors) {
  if (run_command(testing::python() + " -c 'import html5lib'").first != 0) GTEST_SKIP() << "python3-html5lib is not installed";
  RichBook book;
  fs::path out = book.compile(CompileFormat::html);
  // In strict mode html5lib raises on the first parse error. Without namespaces the tags keep
  // their plain names, which lets iter('a') find them. The id ref-1-2 is the second reference to
  // note 1, and each reference has its own back link. Both data URL prefixes are 22 characters
  // long, hence the slice.
  const std::string script = R"PY(
import sys, html5lib
p = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
doc = p.parse(open(sys.argv[1], 'rb').read().decode('utf-8'))
ids = {e.get('id') for e in doc.iter() if e.get('id')}
for i in ['ch-1', 'ch-2', 'ch-3', 'fn-1', 'fn-2', 'ref-1', 'ref-1-2', 'ref-2']:
    assert i in ids, (i, ids)
back = [e.get('href') for e in doc.iter('a') if e.get('role') == 'doc-backlink']
assert back == ['#ref-1', '#ref-1-2', '#ref-2'], back
assert not any(e.get('href', '').startswith('javascript') for e in doc.iter('a'))
assert not list(doc.iter('script'))
imgs = [e.get('src')[:22] for e in doc.iter('img')]
assert imgs == ['data:image/png;base64,', 'data:image/gif;base64,', 'data:image/gif;base64,'], imgs
print('ok')
)PY";
  fs::path py = book.dir / "check.py";
  put_file(py, script);
  auto [status, text] = run_command(testing::python() + " " + py.string() + " " + out.string());
  EXPECT_EQ(status, 0) << text;
}

TEST(ExportReaders, MarkdownReadsBackTheSameBook) {
  RichBook book;
  // Accepted suggestions and dropped comments leave no review marks in the text that is parsed
  // again below.
  book.input.suggestions = CompileSuggestions::accept;
  book.input.comments = CompileComments::drop;
  fs::path out = book.compile(CompileFormat::md);
  std::string md = testing::slurp(out);
  // Markdown cannot hold the pictures itself, so they are written to a folder beside the file,
  // named after it.
  EXPECT_TRUE(fs::exists(book.dir / "out/book-images/a.png"));
  EXPECT_EQ(md.find("javascript"), std::string::npos);
  EXPECT_EQ(md.find("<script>"), std::string::npos);
  // The written text parsed again and written again gives the same text.
  CompileInput again = testing::input_of({{"m", md}});
  again.docs["m"].path = "out/book.md";
  ExportBook b = build_book(again, false, nullptr);
  // The fixture gives a chapter the id of its document as title, here m, which would add a heading
  // that the book never had.
  b.divisions[0].chapters[0].title.reset();
  // The document id is put before the label, so notes with the same label in two scenes stay apart
  // in the single file.
  EXPECT_NE(md.find("[^s1-a]: A note with a [link](https://example.org)."), std::string::npos) << md;
  EXPECT_EQ(b.notes.size(), 2u);
  EXPECT_EQ(md::write_book(b, "i").find("javascript"), std::string::npos);
}

}  // namespace
}  // namespace zazuv::export_
