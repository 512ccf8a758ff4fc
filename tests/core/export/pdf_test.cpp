#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/fs/disk_file_access.hpp"
#include "base/json/writer.hpp"
#include "core/export/book_json.hpp"
#include "core/export/compile_job.hpp"
#include "core/export/export_fixture.hpp"
#include "core/export/pdf/hyphen_id.hpp"
#include "core/export/pdf/pdf_meta.hpp"
#include "core/export/pdf/pdf_writer.hpp"
#include "core/export/pdf_identifier.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::pdf {
namespace {

namespace fs = std::filesystem;
using export_::ExportBook;
using testing::TempDir;

std::string soft(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '|') out += "\xC2\xAD";
    else out += c;
  }
  return out;
}

TEST(HyphenId, BreakPointsBySyllable) {
  struct Case {
    const char* word;
    const char* hyphenated;
  } cases[] = {
      {"bangun", "ba|ngun"}, {"makan", "ma|kan"},   {"main", "main"},        {"Makanan", "Ma|ka|nan"},
      {"kh2a", "kh2a"},      {"kafé", "kafé"},       {"berbicara", "ber|bi|cara"}, {"mau", "mau"},
      {"syarat", "sya|rat"}, {"anak", "anak"},
  };
  for (const Case& c : cases) EXPECT_EQ(hyphen_id::hyphenate_text(c.word), soft(c.hyphenated)) << c.word;
  EXPECT_EQ(hyphen_id::hyphenate_text("Kami makan, lalu bangun!"), soft("Kami ma|kan, lalu ba|ngun!"));
  EXPECT_TRUE(hyphen_id::break_points("bangun2").empty());
}

TEST(PdfBookData, LanguageAndGeometry) {
  EXPECT_EQ(engine_lang("pt-BR"), "pt");
  EXPECT_EQ(engine_lang("ID"), "id");
  EXPECT_EQ(engine_lang("english"), "en");
  EXPECT_EQ(engine_lang(""), "en");
  EXPECT_EQ(engine_lang("zh_Hant"), "zh");
  EXPECT_EQ(engine_lang("e1"), "en");
  struct Area {
    PageSize page;
    double w, h;
  } areas[] = {{PageSize::a5, 328.82, 487.56}, {PageSize::a4, 453.54, 694.49}, {PageSize::letter, 468, 643.46},
               {PageSize::trade, 335.62, 534.61}};
  for (const Area& a : areas) {
    auto [w, h] = text_area_pt(a.page);
    EXPECT_NEAR(w, a.w, 0.01);
    EXPECT_NEAR(h, a.h, 0.01);
  }
  PageGeometry trade = page_geometry(PageSize::trade);
  EXPECT_EQ(trade.top, 19);
  EXPECT_EQ(trade.bottom, 21);
  EXPECT_EQ(trade.x, 17);
}

ExportBook book_with(const std::string& body, const std::string& lang = "en") {
  export_::CompileInput in = testing::input_of({{"d1", body}});
  in.lang = lang;
  in.comments = CompileComments::keep;
  return export_::build_book(in, true, nullptr);
}

std::string data_text(const ExportBook& b, CompilePreset p = export_::default_preset(CompileFormat::pdf)) {
  return json::write(book_json(b, p, "Libertinus Serif", load_embedded_fonts()));
}

TEST(PdfBookData, NotesByNumberWithFirstReferences) {
  ExportBook b = book_with("A[^a] b[^a] c[^b].\n\n[^a]: Note a[^c].\n[^b]: Note b.\n[^c]: Inner.\n");
  json::Value data = book_json(b, export_::default_preset(CompileFormat::pdf), "Libertinus Serif", load_embedded_fonts());
  std::string text = json::write(data);
  EXPECT_NE(text.find(R"({"t":"note","id":"d1-a","n":1,"first":true})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"t":"note","id":"d1-a","n":1,"first":false})"), std::string::npos);
  EXPECT_NE(text.find(R"({"t":"note","id":"d1-b","n":2,"first":true})"), std::string::npos);
  // Referenced only from inside note a: first there.
  EXPECT_NE(text.find(R"({"t":"note","id":"d1-c","n":3,"first":true})"), std::string::npos);
  const json::Value* notes = data.find("notes");
  ASSERT_TRUE(notes && notes->is_object());
  ASSERT_EQ(notes->as_object().size(), 3u);
  EXPECT_EQ(notes->as_object()[0].key, "1");
  const json::Value* cfg = data.find("cfg");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(json::write(*cfg),
            R"({"width":148.0,"height":210.0,"top":18.0,"bottom":20.0,"x":16.0,"font":"Libertinus Serif",)"
            R"("mono":["Libertinus Serif"],"size":10.5,"lang":"en","book":true,"running_heads":true,)"
            R"("page_numbers":true,"chapter_level":1,"scene_break":"⁂"})");
}

TEST(PdfBookData, CommentsLinksAndHyphens) {
  ExportBook b = book_with("Kami {==makan==}{>>secret remark<<} [bangun](https://x.test) [x](javascript:alert(1)).", "id");
  std::string text = data_text(b);
  EXPECT_EQ(text.find("secret remark"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("t":"comment","id":1,"c")"), std::string::npos) << text;
  EXPECT_NE(text.find(soft("ma|kan")), std::string::npos);
  // Link texts keep their words whole; a script link loses its target.
  EXPECT_NE(text.find(R"("url":"https://x.test","title":"","auto":false,"c":[{"t":"text","v":"bangun"}])"),
            std::string::npos);
  EXPECT_EQ(text.find("javascript"), std::string::npos);
  EXPECT_NE(text.find(R"("lang":"id")"), std::string::npos);
  CompilePreset a4 = export_::default_preset(CompileFormat::pdf);
  a4.page = PageSize::a4;
  a4.paragraphs = CompileParagraphs::spaced;
  std::string a4text = data_text(b, a4);
  EXPECT_NE(a4text.find(R"("size":11.5)"), std::string::npos);
  EXPECT_NE(a4text.find(R"("book":false)"), std::string::npos);
}

TEST(PdfBookData, PicturesPlacedWithinTheTextArea) {
  ExportBook b = book_with("![wide](../_assets/w.png)\n\n![tall](../_assets/t.png)\n\n![gone](../_assets/g.png)\n");
  b.image_table["_assets/w.png"] = {"w.png", "image/png", "x", 3000, 1000};
  b.image_table["_assets/t.png"] = {"t.png", "image/png", "x", 100, 4000};
  std::string text = data_text(b);
  EXPECT_NE(text.find(R"("file":"/assets/w.png","width_pt":328.82)"), std::string::npos) << text;
  // 0.6 of 487.56 points high, the width following: 292.54 * 100 / 4000.
  EXPECT_NE(text.find(R"("file":"/assets/t.png","width_pt":7.31)"), std::string::npos) << text;
  EXPECT_EQ(text.find("gone"), std::string::npos);
}

// The chapter files kept from one compile to the next are the files a
// fresh build of the book data gives, whatever changed in between: a word,
// a note put in early (which renumbers the notes after it), the page, the
// language, a picture's size, a chapter taken out of its part.
TEST(PdfBookData, KeptChapterFilesMatchAFreshBuild) {
  export_::CompileInput in = testing::input_of({{"d1", "One[^a] two[^c].\n\n[^a]: Note one[^c].\n[^c]: Inner.\n"},
                                                {"d2", "Three ![p](../_assets/p.png) four.\n"},
                                                {"d3", "Five[^b] six[^c].\n\n[^b]: Note two[^c].\n[^c]: Inner.\n"},
                                                {"d4", "Seven {==eight==}{>>remark<<} nine.\n"}});
  in.comments = CompileComments::keep;
  // A part holding the first two chapters, then two chapters of their own,
  // then the third again: the same chapter after its notes were met.
  in.entries[0] = {true, "Part One", {in.entries[0].chapters[0], in.entries[1].chapters[0]}};
  in.entries.erase(in.entries.begin() + 1);
  in.entries.push_back(in.entries[1]);
  const FontSet fonts = load_embedded_fonts();
  int step = 0;
  auto same = [&](const export_::CompileInput& input, const CompilePreset& preset, std::uint32_t picture_width) {
    ExportBook b = export_::build_book(input, true, nullptr);
    b.image_table["_assets/p.png"] = {"p.png", "image/png", "x", picture_width, 100};
    const auto kept = book_data_files(b, preset, "Libertinus Serif", fonts);
    const auto fresh = data_files(book_json(b, preset, "Libertinus Serif", fonts));
    EXPECT_EQ(kept, fresh) << "step " << step;
    ++step;
  };
  CompilePreset a5 = export_::default_preset(CompileFormat::pdf);
  CompilePreset a4 = a5;
  a4.page = PageSize::a4;
  same(in, a5, 3000);
  same(in, a5, 3000);  // all kept
  in.docs["d3"].body = "Five[^b] six more[^c].\n\n[^b]: Note two[^c].\n[^c]: Inner.\n";
  same(in, a5, 3000);
  in.docs["d1"].body = "Zero[^z] one[^a] two[^c].\n\n[^a]: Note one[^c].\n[^c]: Inner.\n[^z]: Note zero.\n";
  same(in, a5, 3000);
  same(in, a4, 3000);
  same(in, a4, 200);
  in.lang = "id";
  same(in, a4, 200);
  // The part's second chapter taken out, a chapter of its own.
  in.entries.insert(in.entries.begin() + 1, export_::CompileEntry{false, {}, {in.entries[0].chapters[1]}});
  in.entries[0].chapters.pop_back();
  same(in, a4, 200);
}

// --- Through the engine ------------------------------------------------

struct Pdf {
  TempDir dir;
  fs::path file;
  std::string info, fonts, text;
  explicit Pdf(const std::string& bytes) {
    file = dir / "b.pdf";
    std::ofstream(file, std::ios::binary) << bytes;
    info = testing::run_command("pdfinfo '" + file.string() + "'").second;
    fonts = testing::run_command("pdffonts '" + file.string() + "'").second;
    text = testing::run_command("pdftotext -layout '" + file.string() + "' -").second;
  }
  std::string field(const std::string& name) const {
    std::istringstream in(info);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(name + ":", 0) == 0) {
        std::string v = line.substr(name.size() + 1);
        return v.substr(v.find_first_not_of(' '));
      }
    return {};
  }
};

constexpr const char* kStory =
    "Markup stays text: #let x = 1 \\*bold\\* \\_it\\_ $math$ \\<label> @ref [b] \\\\ back\\slash.\n\n"
    "Alpha[^z] and beta[^a] and again[^z].\n\n"
    "[^a]: Second note.\n[^z]: First note.\n";

export_::CompileInput long_input() {
  std::string long_scene;
  for (int i = 0; i < 160; ++i) long_scene += "A sentence of the long scene that fills the pages of the book. ";
  export_::CompileInput in = testing::input_of({{"d1", kStory}, {"d2", long_scene + "\n\n" + long_scene}});
  in.entries[0].chapters[0].title = "Opening Chapter";
  in.entries[1].chapters[0].title = "Second Chapter";
  in.title = "The Book";
  in.author = "Ann Lee";
  return in;
}

TEST(PdfWriter, LaysOutTheBookAsThePresetSays) {
  ASSERT_TRUE(testing::have_program("pdfinfo")) << "poppler-utils is needed";
  export_::CompileInput in = long_input();
  ExportBook b = export_::build_book(in, true, nullptr);
  CompilePreset p = export_::default_preset(CompileFormat::pdf);
  auto r = write_pdf(b, p, embedded_fonts());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->missing_fonts.empty());
  Pdf pdf(r->bytes);
  EXPECT_EQ(pdf.field("Page size"), "419.528 x 595.276 pts");
  EXPECT_EQ(pdf.field("Pages"), std::to_string(r->pages));
  EXPECT_GE(r->pages, 4u);
  EXPECT_EQ(pdf.field("Creator"), "Zazuv");
  EXPECT_EQ(pdf.field("Title"), "The Book");
  EXPECT_EQ(pdf.field("Author"), "Ann Lee");
  EXPECT_EQ(pdf.field("CreationDate"), "");  // the document information has no date
  EXPECT_NE(pdf.fonts.find("LibertinusSerif-Regular"), std::string::npos) << pdf.fonts;
  EXPECT_NE(pdf.text.find("#let x = 1 *bold* _it_ $math$ <label> @ref [b] \\ back\\slash."), std::string::npos)
      << pdf.text;
  // Footnotes by first reference: z is 1 (twice), a is 2.
  EXPECT_NE(pdf.text.find("Alpha1 and beta2 and again1."), std::string::npos) << pdf.text;
  std::size_t first = pdf.text.find("First note.");
  std::size_t second = pdf.text.find("Second note.");
  EXPECT_NE(first, std::string::npos);
  EXPECT_LT(first, second);
  // Running heads: the title on even pages, the chapter on odd ones, none
  // on an opening page; page numbers at the foot.
  std::vector<std::string> pages;
  for (std::size_t at = 0, ff; (ff = pdf.text.find('\f', at)) != std::string::npos; at = ff + 1)
    pages.push_back(pdf.text.substr(at, ff - at));
  ASSERT_GE(pages.size(), 4u);
  auto first_line = [](const std::string& page) {
    std::size_t a = page.find_first_not_of(" \n");
    return a == std::string::npos ? std::string() : page.substr(a, page.find('\n', a) - a);
  };
  EXPECT_EQ(first_line(pages[0]), "The Book");  // title page
  EXPECT_EQ(first_line(pages[1]), "Opening Chapter");  // opening page: no head
  EXPECT_EQ(first_line(pages[3]), "The Book");  // even: the title (in small capitals)
  EXPECT_EQ(first_line(pages[4]), "Second Chapter");
  EXPECT_NE(pages[3].find("\n                                      4"), std::string::npos) << pages[3];

  // The identifier is this program's.
  EXPECT_EQ(first_identifier(r->bytes), "zazuv-pbook001");
  EXPECT_NE(testing::run_command("pdfinfo -meta '" + pdf.file.string() + "'").second.find(
                "<xmp:CreatorTool>Zazuv</xmp:CreatorTool>"),
            std::string::npos);
}

// The words of each page as pdftotext places them, in reading order.
struct PlacedWord {
  double x0, y0, x1;
  std::string text;
};

std::vector<std::vector<PlacedWord>> placed_words(const std::string& pdf_file) {
  const std::string xml = testing::run_command("pdftotext -bbox '" + pdf_file + "' -").second;
  std::vector<std::vector<PlacedWord>> pages;
  for (std::size_t at = 0; (at = xml.find('<', at)) != std::string::npos; ++at) {
    if (xml.compare(at, 6, "<page ") == 0) pages.emplace_back();
    if (xml.compare(at, 6, "<word ") != 0 || pages.empty()) continue;
    auto number = [&](const char* name) {
      std::size_t a = xml.find(std::string(name) + "=\"", at) + std::strlen(name) + 2;
      return std::stod(xml.substr(a, xml.find('"', a) - a));
    };
    std::size_t open = xml.find('>', at) + 1;
    pages.back().push_back({number("xMin"), number("yMin"), number("xMax"), xml.substr(open, xml.find('<', open) - open)});
  }
  return pages;
}

// The lines of one page: words of one height grouped.
std::vector<std::vector<PlacedWord>> lines_of(const std::vector<PlacedWord>& words) {
  std::vector<std::vector<PlacedWord>> lines;
  for (const PlacedWord& w : words) {
    if (lines.empty() || std::abs(lines.back().front().y0 - w.y0) > 2) lines.emplace_back();
    lines.back().push_back(w);
  }
  return lines;
}

TEST(PdfWriter, TitlesAreCentredWithTheirOwnWordSpaces) {
  ASSERT_TRUE(testing::have_program("pdftotext")) << "poppler-utils is needed";
  export_::CompileInput in = testing::input_of({{"d1", "Words of the chapter."}});
  in.title = "The Adventures of Sherlock Holmes in the Extraordinarily Unfathomable Circumstances";
  in.author = "Ann Lee";
  in.entries[0].chapters[0].title = "The Remarkable Adventure of the Extraordinarily Unfathomable Circumstances";
  auto r = write_pdf(export_::build_book(in, true, nullptr), export_::default_preset(CompileFormat::pdf), embedded_fonts());
  ASSERT_TRUE(r) << r.error().message();
  Pdf pdf(r->bytes);
  const auto pages = placed_words(pdf.file.string());
  ASSERT_GE(pages.size(), 2u);
  constexpr double kPageWidth = 419.528;
  // The title page and the chapter's opening lines: each title wraps, every
  // line sits in the middle and no gap between its words is wider than a
  // few points (justified, the first line's gaps grow to tens of points).
  for (std::size_t page : {0u, 1u}) {
    const auto lines = lines_of(pages[page]);
    std::size_t wrapped = 0;
    for (const auto& line : lines) {
      if (line.size() < 2 || line.front().text == "Words") continue;
      ++wrapped;
      EXPECT_NEAR((line.front().x0 + line.back().x1) / 2, kPageWidth / 2, 5.0) << line.front().text;
      for (std::size_t i = 1; i < line.size(); ++i)
        EXPECT_LT(line[i].x0 - line[i - 1].x1, 9.0) << "before " << line[i].text << " on page " << page + 1;
    }
    EXPECT_GE(wrapped, 2u) << "page " << page + 1;
  }
}

TEST(PdfWriter, ASceneBreakNeverEndsAPage) {
  ASSERT_TRUE(testing::have_program("pdftotext")) << "poppler-utils is needed";
  // Scenes of every length from one line to most of a page, so that breaks
  // fall at every height of the page.
  export_::CompileInput in = testing::input_of({{"d0", "Opening."}});
  for (int i = 1; i <= 60; ++i) {
    std::string scene;
    for (int k = 0; k < i % 23 + 1; ++k) scene += "A sentence that fills one line or so of the page. ";
    const std::string id = "d" + std::to_string(i);
    in.docs[id] = {scene, "manuscript/" + id + ".md"};
    in.entries[0].chapters[0].ids.push_back(id);
  }
  auto r = write_pdf(export_::build_book(in, false, nullptr), export_::default_preset(CompileFormat::pdf), embedded_fonts());
  ASSERT_TRUE(r) << r.error().message();
  Pdf pdf(r->bytes);
  const auto pages = placed_words(pdf.file.string());
  ASSERT_GE(pages.size(), 10u);
  std::size_t breaks = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    auto lines = lines_of(pages[p]);
    // The footer's page number is not part of the text.
    if (!lines.empty() && lines.back().size() == 1 && lines.back().front().text == std::to_string(p + 1)) lines.pop_back();
    for (const auto& line : lines) breaks += line.size() == 1 && line.front().text == "\u2042";
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().front().text, "\u2042") << "page " << p + 1 << " ends with a scene break";
  }
  EXPECT_EQ(breaks, 60u);
}

TEST(PdfEngine, ReadsOnlyWhatTheBundleHolds) {
  auto where = locate_engine();
  ASSERT_TRUE(where) << where.error().message();
  const std::string data = R"({"w":"inside"})";
  auto run = [&](const std::string& main) {
    std::vector<BundleEntry> bundle{{BundleEntry::Kind::main, "/main.typ", main},
                                    {BundleEntry::Kind::file, "/book.json", data}};
    auto r = run_engine(*where, bundle, nullptr);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : EngineAnswer{};
  };
  EngineAnswer inside = run("#json(\"/book.json\").w");
  EXPECT_TRUE(inside.ok) << join_diagnostics(inside.errors);
  EXPECT_EQ(inside.pages, 1u);
  // Files on disk are out of reach by any path, as are sources the bundle
  // does not hold.
  for (const char* main : {"#read(\"/etc/hostname\")", "#read(\"../../../etc/hostname\")",
                           "#read(\"/proc/self/environ\")", "#image(\"/tmp/x.png\")", "#import \"/lib.typ\": *"}) {
    EngineAnswer refused = run(main);
    EXPECT_FALSE(refused.ok) << main;
    EXPECT_EQ(refused.stage, "layout") << main;
    EXPECT_FALSE(refused.errors.empty()) << main;
  }
}

TEST(PdfWriter, PresetPageHeadsAndMissingFont) {
  export_::CompileInput in = long_input();
  ExportBook b = export_::build_book(in, false, nullptr);
  CompilePreset p = export_::default_preset(CompileFormat::pdf);
  p.page = PageSize::a4;
  p.running_heads = false;
  p.page_numbers = false;
  p.font = "  No Such Font Family ";
  auto r = write_pdf(b, p, embedded_fonts());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->missing_fonts, std::vector<std::string>{"No Such Font Family"});
  Pdf pdf(r->bytes);
  EXPECT_EQ(pdf.field("Page size"), "595.276 x 841.89 pts (A4)");
  EXPECT_NE(pdf.fonts.find("LibertinusSerif"), std::string::npos);
  EXPECT_EQ(pdf.text.find("The Book"), std::string::npos) << pdf.text;
  EXPECT_EQ(pdf.text.find("\n                                      2\n"), std::string::npos);
}

TEST(PdfWriter, AnUndecodablePictureIsALayoutFailure) {
  ExportBook b = book_with("![x](../_assets/x.png)");
  std::string broken = testing::kPng;
  broken.replace(41, 10, std::string(10, '\x55'));  // the image data, not the header
  b.image_table["_assets/x.png"] = {"x.png", "image/png", broken, 1, 1};
  auto r = write_pdf(b, export_::default_preset(CompileFormat::pdf), embedded_fonts());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("invalid request: PDF layout failed: ", 0), 0u) << r.error().message();
}

TEST(PdfWriter, DeepNestingIsFlattenedNotRefused) {
  ExportBook b = book_with(std::string(40, '>') + " Deep quote.\n\n" + "- a\n" + [] {
    std::string s;
    for (int i = 1; i < 12; ++i) s += std::string(i * 2, ' ') + "- level" + std::to_string(i) + "\n";
    return s;
  }());
  export_::Inline deep = export_::Inline::of_text("Deep inline.");
  for (int i = 0; i < 47; ++i) deep = export_::Inline::wrap(export_::Inline::Kind::emph, {deep});
  b.divisions[0].chapters[0].scenes[0].blocks.push_back({.kind = export_::Block::Kind::para, .c = {deep}});
  auto r = write_pdf(b, export_::default_preset(CompileFormat::pdf), embedded_fonts());
  ASSERT_TRUE(r) << r.error().message();
  Pdf pdf(r->bytes);
  for (const char* words : {"Deep quote.", "level11", "Deep inline."})
    EXPECT_NE(pdf.text.find(words), std::string::npos) << words << "\n" << pdf.text;
}

TEST(PdfWriter, AMissingEngineIsNamedAndOtherFormatsStillWork) {
  const char* saved = std::getenv("PATH");
  std::string path = saved ? saved : "";
  ::setenv("PATH", "/nonexistent-zazuv", 1);
  ExportBook b = book_with("Words.");
  auto r = write_pdf(b, export_::default_preset(CompileFormat::pdf), embedded_fonts());
  auto html = export_::write_format(b, export_::default_preset(CompileFormat::html), "2026-01-01T00:00:00Z", "b");
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid request: PDF layout failed: the typesetting engine needs node, which was not found on PATH");
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_NE(html->main.find("Words."), std::string::npos);
}

TEST(PdfWriter, ACancelledCompileEndsTheEngineAndWritesNothing) {
  TempDir dir;
  export_::CompileInput in = long_input();
  in.root = dir.path();
  DiskFileAccess disk;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  fs::path target = dir / "c.pdf";
  // The engine is warm, so a compile of this book could end before any
  // delay: the flag is set as the writer starts. (An engine cancelled in
  // the middle of its work is the session's own test, on a driver that
  // never answers.)
  ASSERT_TRUE(write_pdf(export_::build_book(in, false, nullptr), export_::default_preset(CompileFormat::pdf),
                        embedded_fonts()));
  auto r = export_::run_compile(in, export_::default_preset(CompileFormat::pdf), target, disk,
                                [&](JobStage s, std::uint32_t, std::uint32_t) {
                                  if (s == JobStage::writing) cancel->store(true);
                                },
                                cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid request: the compile was cancelled");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(dir / "c.pdf.zazuv-tmp"));
  EXPECT_EQ(EngineSession::shared().child(), 0);
}

// --- The engine session -------------------------------------------------

// A 1x1 PNG whose checksums hold, which the engine decodes.
const std::string kWholePng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
    "\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\xfc\xcf\xc0\xf0\x1f\x00\x05\x05"
    "\x02\x00\x5f\xc8\xf1\xd2\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

// Each edit, compiled on the program's engine after the book before it,
// gives the bytes a new engine gives for the edited book.
TEST(PdfEngineSession, EveryCompileMatchesAFreshEngine) {
  std::string scene;
  for (int i = 0; i < 60; ++i) scene += "Words of a scene that runs over a page or so of the book. ";
  export_::CompileInput in = testing::input_of(
      {{"d1", kStory}, {"d2", scene + "\n\n![pic](../_assets/x.png)\n"}, {"d3", scene + "\n\n" + scene}});
  in.entries[0].chapters[0].title = "One";
  in.entries[1].chapters[0].title = "Two";
  in.entries[2].chapters[0].title = "Three";
  CompilePreset preset = export_::default_preset(CompileFormat::pdf);
  auto book_of_input = [&](const export_::CompileInput& input) {
    ExportBook b = export_::build_book(input, true, nullptr);
    if (input.docs.at("d2").body.find("x.png") != std::string::npos)
      b.image_table["_assets/x.png"] = {"x.png", "image/png", kWholePng, 1, 1};
    return b;
  };
  struct Edit {
    const char* what;
    std::function<void(export_::CompileInput&)> apply;
  };
  const std::vector<Edit> edits = {
      {"the first compile", [](export_::CompileInput&) {}},
      {"a word in a scene", [](export_::CompileInput& i) { i.docs["d3"].body.insert(0, "Inserted "); }},
      {"a note changed", [](export_::CompileInput& i) {
         auto& b = i.docs["d1"].body;
         b.replace(b.find("First note."), 11, "First note, longer now.");
       }},
      {"the picture gone", [](export_::CompileInput& i) {
         auto& b = i.docs["d2"].body;
         b.erase(b.find("![pic]"));
       }},
      {"a chapter gone", [](export_::CompileInput& i) { i.entries.erase(i.entries.begin() + 1); }},
      {"the title changed", [](export_::CompileInput& i) { i.title = "Another Title"; }},
  };
  const unsigned started = EngineSession::shared().started();
  pid_t child = 0;
  for (const Edit& e : edits) {
    e.apply(in);
    ExportBook b = book_of_input(in);
    auto kept = write_pdf(b, preset, embedded_fonts());
    auto fresh = write_pdf(b, preset, embedded_fonts(), nullptr, EngineUse::fresh);
    ASSERT_TRUE(kept) << e.what << ": " << kept.error().message();
    ASSERT_TRUE(fresh) << e.what << ": " << fresh.error().message();
    EXPECT_TRUE(same_but_instance_id(kept->bytes, fresh->bytes)) << e.what;
    EXPECT_EQ(kept->pages, fresh->pages) << e.what;
    if (child == 0) child = EngineSession::shared().child();
    EXPECT_EQ(EngineSession::shared().child(), child) << e.what;
  }
  EXPECT_GT(child, 0);
  EXPECT_LE(EngineSession::shared().started(), started + 1);
  // The comparison itself sees a difference anywhere else.
  auto one = write_pdf(book_of_input(in), preset, embedded_fonts());
  ASSERT_TRUE(one);
  std::string other = one->bytes;
  other[other.size() / 2] ^= 1;
  EXPECT_FALSE(same_but_instance_id(one->bytes, other));
}

// A driver script run by the real node; it says it is ready, as the real
// driver does, unless told not to.
EngineLocation fake_engine(const TempDir& dir, const std::string& script, bool ready = true) {
  auto real = locate_engine();
  EXPECT_TRUE(real) << real.error().message();
  fs::path driver = dir / "driver.mjs";
  std::ofstream(driver) << (ready ? "process.stdout.write('{\"ready\":true}\\n');\n" : "") << script;
  return {real ? real->node : fs::path("node"), driver};
}

std::vector<BundleEntry> small_bundle(const std::string& main, std::string_view file = {}) {
  std::vector<BundleEntry> b{{BundleEntry::Kind::main, "/main.typ", main}};
  if (!file.empty()) b.push_back({BundleEntry::Kind::file, "/a.txt", file});
  return b;
}

// Gone, or ended and waiting for whoever adopted it to reap it.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t close = line.rfind(')');
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

// Run again by the test below as the program that dies: it compiles, names
// its engine's process in the file and is killed, with no clean-up of any
// kind.
TEST(PdfEngineSession, TheChildEndsWithTheProgram) {
  if (const char* pid_file = std::getenv("ZAZUV_TEST_ENGINE_PID_FILE")) {
    auto r = write_pdf(book_with("Words."), export_::default_preset(CompileFormat::pdf), embedded_fonts());
    if (!r) std::_Exit(3);
    std::ofstream(pid_file) << EngineSession::shared().child() << "\n";
    ::kill(::getpid(), SIGKILL);
  }
  TempDir dir;
  const fs::path pid_file = dir / "pid";
  const std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX ZAZUV_TEST_ENGINE_PID_FILE='" +
                              pid_file.string() + "' '" + fs::read_symlink("/proc/self/exe").string() +
                              "' --gtest_filter=PdfEngineSession.TheChildEndsWithTheProgram >/dev/null 2>&1";
  (void)std::system(command.c_str());
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0) << "the program did not compile";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!process_gone(pid) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(process_gone(pid));
}

TEST(PdfEngineSession, FilesOfAnEarlierCompileAreGone) {
  auto where = locate_engine();
  ASSERT_TRUE(where) << where.error().message();
  EngineSession session;
  // Started ahead of its first compile, the child is the one that lays it
  // out, given its fonts then.
  session.warm(*where);
  const pid_t warmed = session.child();
  EXPECT_GT(warmed, 0);
  auto first = session.run(*where, small_bundle("#read(\"/a.txt\")", "held"), nullptr);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->ok) << join_diagnostics(first->errors);
  EXPECT_EQ(session.child(), warmed);
  auto second = session.run(*where, small_bundle("#read(\"/a.txt\")"), nullptr);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->ok);
  EXPECT_EQ(session.started(), 1u);
  // A request the driver refuses changes no file, and its child is let go.
  const std::string text = "Text";  // the bundle borrows its bytes
  std::vector<BundleEntry> refused = small_bundle(text);
  refused.push_back({BundleEntry::Kind::file, "/x/../a.txt", "sneaked"});
  auto bad = session.run(*where, refused, nullptr);
  ASSERT_TRUE(bad) << bad.error().message();
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(join_diagnostics(bad->errors), "a bundle path is not absolute");
  EXPECT_EQ(session.child(), 0);
  auto after = session.run(*where, small_bundle("#read(\"/a.txt\")", "held"), nullptr);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_TRUE(after->ok) << join_diagnostics(after->errors);
  EXPECT_EQ(session.started(), 2u);
  // A child killed between compiles is replaced for the next one.
  const pid_t pid = session.child();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  auto third = session.run(*where, small_bundle("Text", "x"), nullptr);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_TRUE(third->ok);
  EXPECT_EQ(session.started(), 3u);
  // Ending the session ends its child.
  const pid_t last = session.child();
  session.stop();
  EXPECT_EQ(session.child(), 0);
  EXPECT_TRUE(process_gone(last));
}

TEST(PdfEngineSession, AFailingChildIsAClearErrorAndIsReplaced) {
  TempDir dir;
  struct Case {
    const char* what;
    const char* script;
    const char* error;
    unsigned started;  // children started for the one compile
  };
  const Case cases[] = {
      {"dies", "process.stdin.once('data', () => { console.error('engine broke'); process.exit(3); });",
       "invalid request: PDF layout failed: the engine stopped: engine broke", 2},
      {"hangs", "process.stdin.on('data', () => {}); setInterval(() => {}, 1000);",
       "invalid request: PDF layout failed: the engine did not answer within 1 s", 1},
      {"garbles", "process.stdin.once('data', () => process.stdout.write('nonsense\\n'));",
       "invalid request: PDF layout failed: the engine's answer is not readable", 1},
      {"answers early", "process.stdout.write('{\"ok\":false,\"errors\":[]}\\n'); setInterval(() => {}, 1000);",
       "invalid request: PDF layout failed: the engine's answer is not readable", 1},
  };
  for (const Case& c : cases) {
    EngineLocation where = fake_engine(dir, c.script);
    EngineSession session(EngineSession::Limits{.answer_time = std::chrono::seconds(1)});
    // A large bundle, so that the child's end can come in the middle of it.
    const std::string big(4 << 20, 'x');
    const auto started = std::chrono::steady_clock::now();
    auto r = session.run(where, small_bundle("Text", big), nullptr);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(session.started(), c.started) << c.what;
    EXPECT_EQ(session.child(), 0) << c.what;
  }
}

// Our own child is gone and reaped: no process, no zombie.
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// A child that does not say it is ready within the start bound, or ends
// before it does, is ended and reaped, and the compile says the engine
// could not start, with the start of what it printed on stderr.
TEST(PdfEngineSession, AChildNotReadyIsEndedAndSaysWhy) {
  TempDir dir;
  const std::string prefix = "invalid request: PDF layout failed: the engine could not start";
  // The cut falls inside a two-byte character, which is left out whole.
  const std::string long_said = "x" + [] {
    std::string s;
    for (int i = 0; i < 999; ++i) s += "\u00e9";
    return s;
  }() + "\u2026";
  struct Case {
    const char* what;
    const char* script;
    std::string error;
    bool waits;  // for the whole bound; the others end by themselves
  };
  const Case cases[] = {
      {"never ready", "setInterval(() => {}, 1000);", prefix + " within 1 s", true},
      {"complains, then hangs",
       "process.stderr.write('pthread_create: Resource temporarily unavailable\\n'); setInterval(() => {}, 1000);",
       prefix + " within 1 s: pthread_create: Resource temporarily unavailable", true},
      {"says too much, then hangs", "process.stderr.write('x' + '\\u00e9'.repeat(5000)); setInterval(() => {}, 1000);",
       prefix + " within 1 s: " + long_said, true},
      {"ends", "setTimeout(() => { console.error('Assertion failed: uv_thread_create'); process.exit(134); }, 300);",
       prefix + ": Assertion failed: uv_thread_create", false},
      {"ends silently", "setTimeout(() => process.exit(1), 300);", prefix + ": it ended with status 1 before it was ready",
       false},
      {"aborts silently", "setTimeout(() => process.kill(process.pid, 'SIGABRT'), 300);",
       prefix + ": it was ended by SIGABRT before it was ready", false},
  };
  for (const Case& c : cases) {
    EngineLocation where = fake_engine(dir, c.script, false);
    // A child that ends by itself is not raced against a short bound.
    EngineSession session(EngineSession::Limits{
        .answer_time = std::chrono::seconds(20),
        .start_time = c.waits ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(20000)});
    const auto started = std::chrono::steady_clock::now();
    session.warm(where);
    const pid_t pid = session.child();
    ASSERT_GT(pid, 0) << c.what;
    auto r = session.run(where, small_bundle("Text"), nullptr);
    const auto spent = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
    if (c.waits) EXPECT_GE(spent, std::chrono::milliseconds(1000)) << c.what;
    EXPECT_LT(spent, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(session.child(), 0) << c.what;
    EXPECT_TRUE(reaped(pid)) << c.what;
  }
  // An engine run for one compile alone says so too.
  auto fresh = run_engine(fake_engine(dir, "console.error('no threads'); process.exit(1);", false),
                          small_bundle("Text"), nullptr);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().message(), prefix + ": no threads");
}

// The start bound is judged on what the child said by then, not on when
// the compile came to ask: a child started ahead of a book that took long
// to read, and ready long since, lays it out. Here the bound has passed
// before the wait begins.
TEST(PdfEngineSession, AReadyLineInThePipeIsNotLate) {
  TempDir dir;
  const fs::path said = dir / "said-ready";
  EngineLocation where = fake_engine(dir, R"(
import fs from 'node:fs';
fs.writeFileSync(')" + said.string() + R"(', '');
let got = '';
process.stdin.on('data', (d) => {
  got += d;
  if (got.endsWith('end 0 -\n')) process.stdout.write('{"ok":true,"pages":1,"length":3}\nPDF');
});
)");
  EngineSession session(EngineSession::Limits{.answer_time = std::chrono::seconds(20),
                                              .start_time = std::chrono::milliseconds(0)});
  session.warm(where);
  ASSERT_GT(session.child(), 0);
  // The ready line goes out before the file is made.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(said) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(said)) << "the engine did not start";
  auto r = session.run(where, small_bundle("Text"), nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->pdf, "PDF");
  EXPECT_EQ(session.started(), 1u);
  // One with nothing to say by then is late all the same.
  TempDir other;
  EngineSession silent(EngineSession::Limits{.start_time = std::chrono::milliseconds(0)});
  auto late = silent.run(fake_engine(other, "setInterval(() => {}, 1000);", false), small_bundle("Text"), nullptr);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "invalid request: PDF layout failed: the engine could not start within 0 s");
  EXPECT_EQ(silent.child(), 0);
}

// The real engine under a limit on its user's threads: node cannot make
// the threads it waits for, and the start bound ends it. The limit binds
// anybody but root, so as root the engine runs as a user id of its own: the
// limit counts every process of that user, and the end-to-end thread-limit
// test runs zazuv-ipc as nobody, perhaps at the same moment.
TEST(PdfEngineSession, AnEngineShortOfThreadsCouldNotStart) {
  auto real = locate_engine();
  ASSERT_TRUE(real) << real.error().message();
  const bool as_other = ::geteuid() == 0;
  auto have = [](const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; };
  if (!have("prlimit")) GTEST_SKIP() << "prlimit not found";
  if (as_other && !have("setpriv")) GTEST_SKIP() << "setpriv not found";
  const std::string as = as_other ? "setpriv --reuid=65531 --regid=65531 --clear-groups " : "";
  if (as_other && std::system((as + "test -r '" + real->driver.string() + "'").c_str()) != 0)
    GTEST_SKIP() << "uid 65531 cannot read " << real->driver << ": a folder above it is closed to other users";
  TempDir dir;
  // Two threads besides its first: node 20 then waits for ever. With
  // fewer, as when the user's other processes take them, it fails at
  // once, and that too is an engine that could not start.
  const fs::path node = dir / "node";
  std::ofstream(node) << "#!/bin/sh\nexec " << as << "prlimit --nproc=3:3 -- '" << real->node.string() << "' \"$@\"\n";
  fs::permissions(node, fs::perms::owner_all);
  EngineSession session(EngineSession::Limits{.answer_time = std::chrono::seconds(20),
                                              .start_time = std::chrono::seconds(2)});
  const EngineLocation where{node, real->driver};
  const auto started = std::chrono::steady_clock::now();
  session.warm(where);
  const pid_t pid = session.child();
  ASSERT_GT(pid, 0);
  auto r = session.run(where, small_bundle("Text"), nullptr);
  const auto spent = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("invalid request: PDF layout failed: the engine could not start", 0), 0u)
      << r.error().message();
  EXPECT_LT(spent, std::chrono::seconds(10));
  EXPECT_EQ(session.child(), 0);
  EXPECT_TRUE(reaped(pid));
}

TEST(PdfEngineSession, CancelEndsAChildAtWork) {
  TempDir dir;
  EngineLocation where = fake_engine(dir, "process.stdin.on('data', () => {}); setInterval(() => {}, 1000);");
  EngineSession session;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  pid_t pid = 0;
  std::thread canceller([&] {
    while ((pid = session.child()) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel->store(true);
  });
  auto r = session.run(where, small_bundle("Text"), cancel);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid request: the compile was cancelled");
  EXPECT_EQ(session.child(), 0);
  EXPECT_TRUE(process_gone(pid));
}

// The calling thread's processor time, user and system.
std::chrono::microseconds thread_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// A child that closes its error stream and takes its time to answer is
// waited for, not spun on.
TEST(PdfEngineSession, AClosedErrorStreamIsNotPolledAgain) {
  TempDir dir;
  EngineLocation where = fake_engine(dir, R"(
import fs from 'node:fs';
fs.closeSync(2);
let got = '';
process.stdin.on('data', (d) => {
  got += d;
  if (got.endsWith('end 0 -\n')) setTimeout(() => process.stdout.write('{"ok":true,"pages":1,"length":3}\nPDF'), 600);
});
)");
  EngineSession session;
  session.warm(where);
  const auto wall = std::chrono::steady_clock::now();
  const auto cpu = thread_cpu();
  auto r = session.run(where, small_bundle("Text"), nullptr);
  const auto spent_cpu = thread_cpu() - cpu;
  const auto spent_wall = std::chrono::steady_clock::now() - wall;
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->pdf, "PDF");
  EXPECT_GE(spent_wall, std::chrono::milliseconds(500));
  // Spinning on the closed stream takes as much processor time as the wait.
  EXPECT_LT(spent_cpu * 4, spent_wall) << spent_cpu.count() << " us of processor time";
}

// A child that grows past the memory bound while it lays out is ended then,
// not after an answer that may never come.
TEST(PdfEngineSession, AChildPastTheMemoryBoundIsEndedWhileItWorks) {
  TempDir dir;
  EngineLocation where = fake_engine(dir, R"(
let got = '', kept;
process.stdin.on('data', (d) => {
  got += d;
  if (got.endsWith('end 0 -\n')) kept = Buffer.alloc(160 << 20, 1);
});
setInterval(() => {}, 1000);
)");
  EngineSession session(EngineSession::Limits{.answer_time = std::chrono::seconds(10), .memory_kb = 128 * 1024});
  auto r = session.run(where, small_bundle("Text"), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid request: PDF layout failed: the engine needed more than 128 MiB of memory");
  EXPECT_EQ(session.child(), 0);
  EXPECT_EQ(session.started(), 1u);
}

// A blank preset font is set in the fallback face and reported missing,
// as a font that is not installed is.
TEST(PdfWriter, ABlankFontIsReportedMissing) {
  TempDir dir;
  EngineLocation where = fake_engine(dir, R"(
process.stdin.resume();
process.stdin.on('end', () => process.stdout.write('{"ok":true,"pages":1,"length":0}\n'));
)");
  ExportBook b = book_with("Words.");
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {""}}, {"   ", {""}}, {"No Such Font", {"No Such Font"}}, {" libertinus serif ", {}}};
  for (const auto& [font, missing] : cases) {
    CompilePreset p = export_::default_preset(CompileFormat::pdf);
    p.font = font;
    auto r = render(b, p, embedded_fonts(), where, nullptr, EngineUse::fresh);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->missing, missing) << '"' << font << '"';
  }
}

// The identity step written directly gives qpdf's bytes for what the engine
// writes, and leaves to qpdf what it does not handle.
TEST(PdfIdentity, TheDirectStepWritesWhatQpdfWrites) {
  auto where = locate_engine();
  ASSERT_TRUE(where) << where.error().message();
  struct Case {
    const char* what;
    ExportBook book;
    bool title_page;
  };
  ExportBook pictures = book_with("Before.\n\n![wide](../_assets/w.png)\n\nAfter [a link](https://example.test/x?a=(1)).");
  pictures.image_table["_assets/w.png"] = {"w.png", "image/png", kWholePng, 1, 1};
  ExportBook foreign = book_with("Çà et là, « guillemets » — Ωμέγα 漢字 \\ (paren) \\\\.", "fr");
  foreign.title = "Été (à l’œil) \\ ñ";
  foreign.author = "Zoë Ünal";
  const Case cases[] = {
      {"notes and a title page", export_::build_book(long_input(), true, nullptr), true},
      {"a picture and a link", pictures, false},
      {"text and title beyond ASCII", foreign, true},
  };
  for (const Case& c : cases) {
    CompilePreset preset = export_::default_preset(CompileFormat::pdf);
    auto raw = render(c.book, preset, embedded_fonts(), *where, nullptr);
    ASSERT_TRUE(raw) << c.what << ": " << raw.error().message();
    ASSERT_TRUE(raw->answer.ok) << c.what;
    const std::string id = "zazuv-" + c.book.id;
    std::string direct, by_qpdf, why;
    ASSERT_TRUE(set_identity_direct(raw->answer.pdf, id, direct)) << c.what;
    ASSERT_TRUE(set_identity_qpdf(raw->answer.pdf, id, by_qpdf, why)) << c.what << ": " << why;
    EXPECT_TRUE(same_but_instance_id(direct, by_qpdf)) << c.what;
    EXPECT_EQ(first_identifier(direct), id) << c.what;
    EXPECT_EQ(Pdf(direct).field("Creator"), "Zazuv") << c.what;
  }
  // What it declines: a comment, a file cut short, something not a PDF.
  auto raw = render(book_with("Words."), export_::default_preset(CompileFormat::pdf), embedded_fonts(), *where, nullptr);
  ASSERT_TRUE(raw);
  std::string commented = raw->answer.pdf;
  const std::size_t dict = commented.find("<<");
  commented.replace(dict, 2, "<<%a comment\n");
  for (const std::string& odd : {commented, raw->answer.pdf.substr(0, raw->answer.pdf.size() - 40), std::string("hello")}) {
    std::string out = "untouched";
    EXPECT_FALSE(set_identity_direct(odd, "zazuv-x", out));
    EXPECT_EQ(out, "untouched");
  }
  // qpdf takes the commented file (and mends its table); set_identity
  // does so through it.
  std::string out, why;
  ASSERT_TRUE(set_identity(commented, "zazuv-x", out, why)) << why;
  EXPECT_EQ(first_identifier(out), "zazuv-x");
}

// A PDF made by hand from its objects' text, the table and trailer added.
std::string hand_made_pdf(const std::vector<std::string>& objects, const std::string& trailer) {
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    at.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t a : at) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", a);
    pdf += entry;
  }
  pdf += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string stream_object(const std::string& dict_rest, const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + dict_rest + " >>\nstream\n" + data + "endstream";
}

// What the engine's files never hold but the direct step still reads: no
// document information, a long dictionary out of order, strings with
// escapes, nested parentheses and an odd hex digit, signed numbers, null
// members and a reference to a null object; thousands of objects; and a
// key given twice, which it leaves to qpdf.
TEST(PdfIdentity, TheDirectStepMatchesQpdfOnHandMadeObjects) {
  std::string big = "<<";
  for (int k = 39; k >= 0; --k) big += " /K" + std::to_string(100 + k) + " " + std::to_string(k);
  big += " /S1 (a \\(b\\) \\\\ \\101\\t) /S2 (plain (nested) text) /S3 <48656c6c6f2> /S4 <>"
         " /R -1.5 /B true /Neg -7 /Plus +3 /Gone null /Empty 6 0 R /Arr [1 null 6 0 R /N (x)] >>";
  const std::string xmp =
      "<x:xmpmeta><xmp:CreatorTool>typst</xmp:CreatorTool><xmpMM:DocumentID>old</xmpMM:DocumentID></x:xmpmeta>\n";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Metadata 7 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> /Big 5 0 R >>",
      stream_object(" /DecodeParms []", "BT ET\n"),
      big,
      "null",
      stream_object(" /Type /Metadata /Subtype /XML", xmp),
      "<< /Unreached true >>",
  };
  const std::string pdf = hand_made_pdf(objects, "<< /Size 9 /Root 1 0 R >>");
  std::string direct, by_qpdf, why;
  ASSERT_TRUE(set_identity_direct(pdf, "zazuv-hand", direct));
  ASSERT_TRUE(set_identity_qpdf(pdf, "zazuv-hand", by_qpdf, why)) << why;
  EXPECT_TRUE(same_but_instance_id(direct, by_qpdf)) << direct << "\n----\n" << by_qpdf;
  EXPECT_EQ(first_identifier(direct), "zazuv-hand");

  // Thousands of objects, read in several runs, referring across them.
  std::vector<std::string> many = {"<< /Type /Catalog /Pages 2 0 R /All 3 0 R >>",
                                   "<< /Type /Pages /Kids [] /Count 0 >>"};
  std::string all = "[";
  for (int k = 0; k < 4000; ++k) all += " " + std::to_string(4 + k) + " 0 R";
  many.push_back(all + " ]");
  for (int k = 0; k < 4000; ++k)
    many.push_back("<< /N " + std::to_string(k) + " /Peer " + std::to_string(4 + (k * 2654435761u) % 4000) +
                   " 0 R /S (s" + std::to_string(k) + ") >>");
  const std::string big_pdf = hand_made_pdf(many, "<< /Size 4004 /Root 1 0 R /Info 5 0 R >>");
  ASSERT_TRUE(set_identity_direct(big_pdf, "zazuv-many", direct));
  ASSERT_TRUE(set_identity_qpdf(big_pdf, "zazuv-many", by_qpdf, why)) << why;
  EXPECT_TRUE(same_but_instance_id(direct, by_qpdf));

  std::vector<std::string> twice = objects;
  twice[4] = "<< /A 1 /B 2 /A 3 >>";
  std::string out = "untouched";
  EXPECT_FALSE(set_identity_direct(hand_made_pdf(twice, "<< /Size 9 /Root 1 0 R >>"), "zazuv-hand", out));
  EXPECT_EQ(out, "untouched");
}

TEST(PdfWriter, CompileJobAnswersPagesAndFontWarning) {
  TempDir dir;
  export_::CompileInput in = long_input();
  in.root = dir.path();
  DiskFileAccess disk;
  CompilePreset p = export_::default_preset(CompileFormat::pdf);
  p.font = "Nope Serif";
  auto r = export_::run_compile(in, p, dir / "b.pdf", disk, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->pages);
  EXPECT_EQ(r->warnings, (std::vector<CompileWarning>{{CompileWarning::FontMissing{"Nope Serif"}}}));
  EXPECT_EQ(r->bytes, fs::file_size(dir / "b.pdf"));
  std::ifstream file(dir / "b.pdf", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Pdf(bytes).field("Pages"), std::to_string(*r->pages));
}

}  // namespace
}  // namespace zazuv::pdf
