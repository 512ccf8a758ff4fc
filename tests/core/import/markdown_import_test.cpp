/*
 * Runs the Markdown import on real folders in a temporary directory and compares the project it
 * writes with expected text. Each full run builds a source tree, calls run_import with disk
 * access, checks that it succeeded and then reads the written files and the recorded issues back.
 * Document ids are drawn, not fixed, so they are masked or cut off before whole documents are
 * compared. Two shorter tests call the name, path and decoding helpers directly, without an
 * import.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "core/import/import_driver.hpp"
#include "core/import/markdown_import.hpp"
#include "core/import/text_decode.hpp"
#include "core/import/import_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace zazuv;
using namespace zazuv::import;
using zazuv::testing::mask_ids;
using zazuv::testing::put_file;
using zazuv::testing::slurp;
using zazuv::testing::TempDir;
namespace sfs = std::filesystem;

namespace {

const sfs::path kBookFixture = sfs::path(ZAZUV_SOURCE_DIR) / "tests/fixtures/import/markdown-book";

std::vector<std::string> files_below(const sfs::path& root) {
  std::vector<std::string> out;
  for (auto it = sfs::recursive_directory_iterator(root); it != sfs::recursive_directory_iterator(); ++it) {
    const std::string rel = sfs::relative(it->path(), root).string();
    // The prefix test drops .git with its contents, and also top-level names such as .gitignore,
    // so the expected list need not name them. Paths are relative to root, so a .git deeper down
    // would stay in.
    if (rel.starts_with(".git")) continue;
    out.push_back(rel + (it->is_directory() ? "/" : ""));
  }
  // The sort is by byte value: capitals come before the underscore, and that before small letters,
  // so "The Opening.md" precedes "_folder.yaml" and "bom.md" follows it. The expected list has to
  // be written in this order.
  std::sort(out.begin(), out.end());
  return out;
}


// The fixture copied beside the cases git cannot hold: an empty folder, a
// folder of hidden files, links and a file over the size limit.
sfs::path prepared_source(const TempDir& tmp) {
  const sfs::path src = tmp / "Novel";
  sfs::copy(kBookFixture, src, sfs::copy_options::recursive);
  sfs::create_directories(src / "Empty");
  // The one file in this folder is hidden, so the folder is expected to arrive without documents.
  put_file(src / "Hidden only/.draft.md", "x");
  // Neither link is to be followed: this one would bring the documents of Part 2 in twice, and the
  // next has an .md name yet points outside the source. Both are expected in the report with the
  // detail "link".
  sfs::create_directory_symlink(src / "Part 2", src / "Part link");
  sfs::create_symlink("/etc/passwd", src / "passwd.md");
  // One byte over the limit, the smallest size that has to be refused.
  put_file(src / "Big.md", std::string(kMaxMarkdownBytes + 1, 'a'));
  return src;
}

}  // namespace

TEST(MarkdownImport, ImportsTheFixtureBook) {
  TempDir tmp;
  const sfs::path src = prepared_source(tmp);
  const sfs::path dest = tmp / "Novel project";
  std::vector<std::string> progress;
  auto r = run_import(std::make_shared<DiskFileAccess>(), ImportKind::markdown, src.string(), dest.string(), "en",
                      [&](ImportStage stage, std::uint32_t done, std::uint32_t total) {
                        // The stage is written as its number, so reordering the values of
                        // ImportStage would change these strings.
                        progress.push_back(fmt::format("{} {}/{}", static_cast<int>(stage), done, total));
                      });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(progress.front(), "0 0/11");
  EXPECT_EQ(progress.back(), "2 10/10");
  EXPECT_EQ(r->saved_to, ".zazuv/import-report.md");

  const std::string report = slurp(dest / ".zazuv/import-report.md");
  // The source path is spliced in because it lies in the temporary folder. README has no
  // extension, so nothing but a blank follows its colon. Of the two missing pictures ../../up.png
  // is listed first, although the text names img/none.png before it. The picture with a web
  // address stays in the text and is not reported.
  EXPECT_EQ(report, "# Import report\n"
                    "\n"
                    "- Imported from: " + src.string() + " (Markdown folder)\n"
                    "- New project: Novel project\n"
                    "\n"
                    "## What came across\n"
                    "\n"
                    "- 10 scenes\n"
                    "- 3 folders\n"
                    "- 1 image\n"
                    "- 0 in the trash\n"
                    "- 0 research files\n"
                    "\n"
                    "## What needs a look\n"
                    "\n"
                    "### Files not imported (5)\n"
                    "\n"
                    "- Part link: link\n"
                    "- passwd.md: link\n"
                    "- Part 2/cover.pdf: pdf\n"
                    "- Pictures only/scan.pdf: pdf\n"
                    "- README: \n"
                    "\n"
                    "### Text read only in part (1)\n"
                    "\n"
                    "- broken.md: the frontmatter doesn't parse: kept in the text\n"
                    "\n"
                    "### Text in another encoding (converted) (2)\n"
                    "\n"
                    "- old.md: Windows-1252\n"
                    "- utf16.md: UTF-16\n"
                    "\n"
                    "### Images not found (2)\n"
                    "\n"
                    "- 01 Opening.md: ../../up.png\n"
                    "- 01 Opening.md: img/none.png\n"
                    "\n"
                    "### Files too large to import (1)\n"
                    "\n"
                    "- Big.md: 10 MB\n"
                    "\n"
                    "### Wiki links kept as text (1)\n"
                    "\n"
                    "- 01 Opening.md: 2\n"
                    "\n");

  // One asset serves the cat picture in both documents that show it. Empty and Hidden only keep a
  // folder without documents, while Pictures only, known from the report, gets none. The titles
  // Notes and notes differ only in case; the second file is numbered, which keeps the two apart on
  // a case-insensitive file system.
  EXPECT_EQ(files_below(dest),
            (std::vector<std::string>{".zazuv/",
                                      ".zazuv/import-report.md",
                                      "_assets/",
                                      "_assets/cat-1-962a3c362252.png",
                                      "manuscript/",
                                      "manuscript/Empty/",
                                      "manuscript/Empty/_folder.yaml",
                                      "manuscript/End.md",
                                      "manuscript/Hidden only/",
                                      "manuscript/Hidden only/_folder.yaml",
                                      "manuscript/Middle.md",
                                      "manuscript/Notes.md",
                                      "manuscript/Part 2/",
                                      "manuscript/Part 2/3.md",
                                      "manuscript/Part 2/_folder.yaml",
                                      "manuscript/The Opening.md",
                                      "manuscript/_folder.yaml",
                                      "manuscript/bom.md",
                                      "manuscript/broken.md",
                                      "manuscript/notes-2.md",
                                      "manuscript/old.md",
                                      "manuscript/utf16.md",
                                      "trash/",
                                      "zazuv.yaml"}));
  // The title '3' is quoted so that YAML reads it as text and not as a number. End.md and
  // broken.md keep a second --- block in the body: the first holds a list and not fields, the
  // other doesn't parse. Links to the asset climb one level from manuscript and two from Part 2.
  // The wiki link broken over two lines isn't among the 2 counted in the report.
  const std::map<std::string, std::string> docs = {
      {"The Opening.md",
       "---\nid: <id>\ntitle: The Opening\nstatus: draft\nsynopsis: How it starts\nkeywords: [b, c, a]\npov: Mara\n"
       "---\n"
       "A cat: ![A cat](../_assets/cat-1-962a3c362252.png).\n"
       "Again: ![](../_assets/cat-1-962a3c362252.png) and ![A picture](../_assets/cat-1-962a3c362252.png).\n"
       "Links: [[Other]] and [[Third|3]], not [[\nthis]].\n"
       "Missing: ![gone](img/none.png) and ![far](../../up.png) and ![web](https://x.example/a.png).\n"},
      {"Part 2/3.md", "---\nid: <id>\ntitle: '3'\n---\nIn part two ![again](../../_assets/cat-1-962a3c362252.png).\n"},
      {"Middle.md", "---\nid: <id>\ntitle: Middle\n---\nMiddle text.\nSecond line.\n"},
      {"End.md", "---\nid: <id>\ntitle: End\n---\n---\n- a list\n---\nThe end.\n"},
      {"Notes.md", "---\nid: <id>\ntitle: Notes\n---\nUpper notes.\n"},
      {"notes-2.md", "---\nid: <id>\ntitle: notes\n---\nLower notes.\n"},
      {"old.md", "---\nid: <id>\ntitle: old\n---\ncaf\xC3\xA9 au lait\n"},
      {"utf16.md", "---\nid: <id>\ntitle: utf16\n---\nWide text.\n"},
      {"bom.md", "---\nid: <id>\ntitle: bom\n---\nWith a mark.\n"},
      {"broken.md", "---\nid: <id>\ntitle: broken\n---\n---\ntitle: [unclosed\n---\nBody.\n"},
      {"Empty/_folder.yaml", "id: <id>\ntitle: Empty\norder: []\n"},
      {"Part 2/_folder.yaml", "id: <id>\ntitle: Part 2\norder: [<id>]\n"},
  };
  // Masking replaces an eight-character lowercase word that starts with a letter and has no i, l,
  // o or u, whether it is an id or not. Expected text with such a word, for example "sentence",
  // would no longer match, because the word is masked in the written file.
  for (const auto& [name, text] : docs) EXPECT_EQ(mask_ids(slurp(dest / "manuscript" / name)), text) << name;
  // The root folder lists its twelve children by id, in natural order.
  const std::string root = mask_ids(slurp(dest / "manuscript/_folder.yaml"));
  // After masking the ids look alike, so this compares their number and the layout of the line.
  // Nine documents and three folders make the twelve.
  EXPECT_EQ(root, "id: <id>\ntitle: Manuscript\norder: [<id>, <id>, <id>, <id>, <id>, <id>, <id>, <id>, <id>, <id>, "
                  "<id>, <id>]\n");
}

TEST(MarkdownImport, NamesAndDistances) {
  // The first run of digits goes, with the blanks, hyphens, underscores and dots after it, and
  // nothing more: "2024-05-01 diary" loses "2024-" and keeps "05-01". A name that would be left
  // empty, such as "007" or "12 ", is kept whole.
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"02 Middle", "Middle"}, {"2024-05-01 diary", "05-01 diary"}, {"007", "007"}, {"Chapter 2", "Chapter 2"},
      {"1 -_. x", "x"},        {"12 ", "12 "}};
  for (const auto& [name, title] : titles) EXPECT_EQ(title_from_name(name), title) << name;
  // The distance counts steps up and down through the tree: from a/b one up to a and one down to
  // a/c makes 2.
  EXPECT_EQ(folder_distance("a/b", "a/c"), 2u);
  EXPECT_EQ(folder_distance("", "a"), 1u);
  EXPECT_EQ(folder_distance("a/b", "a/b"), 0u);
  EXPECT_TRUE(is_markdown_file("x.MarkDown"));
  EXPECT_FALSE(is_image_file("x.svg"));
  EXPECT_EQ(lower_extension("README"), "");
}

TEST(MarkdownImport, DecodesOtherEncodings) {
  struct Case {
    std::string bytes, text;
    // Unset when the bytes were UTF-8 already, with or without a byte order mark; the mark itself
    // is not kept in the text.
    std::optional<std::string> encoding;
  };
  // The UTF-16 cases pass a length because their bytes contain zeros, which would end a plain
  // literal. The first is split after FE, as the a would otherwise be read as one more hex digit.
  // FF FE means little-endian, so 61 00 E9 00 gives a and e acute; FE FF means big-endian, and D8
  // 3D DE 00 is the surrogate pair for U+1F600. The last case isn't valid UTF-8, so it is read as
  // Windows-1252, where 80 is the euro sign.
  const std::vector<Case> cases = {
      {"plain \xC3\xA9", "plain \xC3\xA9", std::nullopt},
      {"\xEF\xBB\xBFmarked", "marked", std::nullopt},
      {std::string("\xFF\xFE" "a\0\xE9\0", 6), "a\xC3\xA9", "UTF-16"},
      {std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00", 8), "a\xF0\x9F\x98\x80", "UTF-16"},
      {"caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC", "Windows-1252"},
  };
  for (const Case& c : cases) {
    DecodedText d = decode_text(c.bytes);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.encoding, c.encoding);
  }
}

TEST(MarkdownImport, EmbedsTakeTheNearestPictureOfTheirName) {
  TempDir tmp;
  const std::string png = slurp(sfs::path(ZAZUV_SOURCE_DIR) / "fuzz/picture/seeds/small.png");
  const std::string gif = slurp(sfs::path(ZAZUV_SOURCE_DIR) / "fuzz/picture/seeds/dot0.gif");
  put_file(tmp / "src/a.png", png);
  // GIF bytes under a .png name: the written asset takes its extension from the content, so .gif
  // in a link shows that this picture was chosen and not the one above.
  put_file(tmp / "src/sub/a.png", gif);
  put_file(tmp / "src/sub/doc.md", "![[a.png]] and ![[A.PNG|Near]]\n");
  // A size after the bar, 1x2, does not become alternative text as Near does. missing.png stays as
  // written and is reported; notes.txt stays too but is no picture name, so it raises no issue.
  put_file(tmp / "src/top.md", "![[a.png|1x2]] ![[missing.png]] ![[notes.txt]]\n");
  auto r = run_import(std::make_shared<DiskFileAccess>(), ImportKind::markdown, (tmp / "src").string(),
                      (tmp / "out").string(), "en", nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->images, 2u);
  // For sub/doc.md the picture in its own folder is at distance 0 and the one in the root at
  // distance 1, so the first embed is expected to end in .gif. A.PNG is found without regard to
  // case. For top.md the distances are the other way round, and .png is expected.
  const std::string doc = slurp(tmp / "out/manuscript/sub/doc.md");
  EXPECT_NE(doc.find("![](../../_assets/a-"), std::string::npos) << doc;
  EXPECT_NE(doc.find(".gif) and ![Near](../../_assets/a-"), std::string::npos) << doc;
  const std::string top = slurp(tmp / "out/manuscript/top.md");
  EXPECT_NE(top.find("![](../_assets/a-"), std::string::npos) << top;
  EXPECT_NE(top.find(".png) ![[missing.png]] ![[notes.txt]]\n"), std::string::npos) << top;
  ASSERT_EQ(r->issues.size(), 1u);
  EXPECT_EQ(r->issues[0], (ImportIssue{ImportIssueKind::image_missing, "top.md", "missing.png"}));
}

// The import names files by their titles, so the links between the
// documents are pointed at the new names; links it cannot follow stay as
// written, and a link to a document that did not come across is reported.
TEST(MarkdownImport, LinksBetweenDocumentsFollowTheirNewNames) {
  TempDir tmp;
  // What no import changes: code, links it cannot follow, wiki links.
  const std::string kept =
      "`[code](01 Chapter One.md)` [gone](lost.md) [out](../outside.md) [web](https://example.org/01.md)\n"
      "[abs](/01%20Chapter%20One.md) [pdf](notes.pdf) [[Chapter One]] [self](#top) ![pic](01%20Chapter%20One.md)\n"
      "\n"
      "    [indented](00-preface.md)\n"
      "\n"
      "```\n"
      "[fenced](00-preface.md)\n"
      "[fenced]: 00-preface.md\n"
      "```\n"
      "<div>\n"
      "[html](00-preface.md)\n"
      "</div>\n";
  // Covers emphasis in the label, percent-encoded and angle-bracket targets, a title, a query and
  // a fragment; the path part alone changes. 00-preface.md takes the name preface.md first, so the
  // file that was called preface.md becomes preface-2.md. A link to the old preface.md must follow
  // the file, not the name.
  put_file(tmp / "src/00-preface.md",
           "See [the *first* chapter](01%20Chapter%20One.md#start \"Start\") and [again](<01 Chapter One.md>),\n"
           "[the other](preface.md), [a scene](02%20Part%20Two/03-scene.md?x=1) and [notes](notes.md).\n" +
               kept);
  // Here the target sits in a definition, so [Again][pre] stays and the [pre] line changes.
  // ./notes.md keeps its form, since its file keeps its name.
  put_file(tmp / "src/01 Chapter One.md", "[Back](00-preface.md) - [too](./notes.md) [Again][pre]\n"
                                          "\n[pre]: 00-preface.md \"Preface\"\n  [gone]: <missing one.md#x>\n");
  put_file(tmp / "src/preface.md", "Another preface.\n");
  put_file(tmp / "src/notes.md", "Notes.\n");
  // The folder and the file both lose their number, yet the way up to the preface is still one
  // ../, followed by the new name and the old fragment.
  put_file(tmp / "src/02 Part Two/03-scene.md", "- [up](../00-preface.md#end)\n- [big](../Big.md)\n");
  // Too large to come across, so the scene's link to it has no new name to follow.
  put_file(tmp / "src/Big.md", std::string(kMaxMarkdownBytes + 1, 'a'));
  auto r = run_import(std::make_shared<DiskFileAccess>(), ImportKind::markdown, (tmp / "src").string(),
                      (tmp / "out").string(), "en", nullptr);
  ASSERT_TRUE(r) << r.error().message();
  // The opening --- has no newline before it, so the first match is the line that ends the front
  // matter, and 5 is the length of the pattern. The drawn id is cut off with it, so the body needs
  // no masking.
  auto body = [&](std::string_view rel) {
    const std::string text = slurp(tmp / "out/manuscript" / rel);
    return text.substr(text.find("\n---\n") + 5);
  };
  EXPECT_EQ(body("preface.md"),
            "See [the *first* chapter](Chapter%20One.md#start \"Start\") and [again](<Chapter%20One.md>),\n"
            "[the other](preface-2.md), [a scene](Part%20Two/scene.md?x=1) and [notes](notes.md).\n" +
                kept);
  EXPECT_EQ(body("Chapter One.md"), "[Back](preface.md) - [too](./notes.md) [Again][pre]\n"
                                    "\n[pre]: preface.md \"Preface\"\n  [gone]: <missing one.md#x>\n");
  EXPECT_EQ(body("preface-2.md"), "Another preface.\n");
  EXPECT_EQ(body("Part Two/scene.md"), "- [up](../preface.md#end)\n- [big](../Big.md)\n");
  std::vector<ImportIssue> missing;
  // Big.md is also recorded for its size, under another kind, so the list is filtered before it is
  // compared.
  for (const ImportIssue& issue : r->issues)
    if (issue.kind == ImportIssueKind::link_missing) missing.push_back(issue);
  // Paths are those of the source, and a target is given without its angle brackets but with its
  // fragment. The absolute path, the web address, the pdf, the #top link and the links in code or
  // HTML stay unchanged too, yet they are not reported.
  EXPECT_EQ(missing, (std::vector<ImportIssue>{{ImportIssueKind::link_missing, "00-preface.md", "lost.md"},
                                               {ImportIssueKind::link_missing, "00-preface.md", "../outside.md"},
                                               {ImportIssueKind::link_missing, "01 Chapter One.md", "missing one.md#x"},
                                               {ImportIssueKind::link_missing, "02 Part Two/03-scene.md", "../Big.md"}}));
  const std::string report = slurp(tmp / "out/.zazuv/import-report.md");
  EXPECT_NE(report.find("### Links to documents that didn't come across (4)\n\n- 00-preface.md: lost.md\n"),
            std::string::npos)
      << report;
}
