/*
 * Runs the Scrivener importer from end to end on real folders and compares the files it writes,
 * its report and its errors with exact texts. The sources are the sample project in the source
 * tree and small projects that put_file writes into a TempDir. Each goes through import_scriv,
 * which returns the report or the error unchanged. Ids in the written files are masked with
 * mask_ids before comparing, except where a test needs to know which item an id belongs to. The
 * slug functions are called directly, without a project.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/fs/disk_file_access.hpp"
#include "core/import/import_driver.hpp"
#include "core/import/scrivener_import.hpp"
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

// Rooted at ZAZUV_SOURCE_DIR, not at the working directory. The same string shows up in the
// report's "Imported from" line, so the expected text is built from this constant.
const sfs::path kScrivFixture = sfs::path(ZAZUV_SOURCE_DIR) / "tests/fixtures/import/Sample.scriv";


// Uses real disk access, because the tests read the result back from dest with slurp. The caller
// picks a dest that does not exist yet, inside its TempDir.
Result<ImportReport> import_scriv(const sfs::path& source, const sfs::path& dest, std::string_view lang = "en") {
  return run_import(std::make_shared<DiskFileAccess>(), ImportKind::scrivener, source.string(), dest.string(), lang,
                    nullptr);
}

// The binder text goes in as it is, without escaping, so it must be well-formed XML. An empty
// string gives an empty Binder element, which is not the same as the "no binder" case below, where
// the element is absent.
std::string minimal_scrivx(std::string_view binder) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject><Binder>" + std::string(binder) +
         "</Binder></ScrivenerProject>\n";
}

}  // namespace

// The counts in the report can be checked against the files further down: six .md files under
// manuscript plus the trashed one make 7 scenes, and Chapter One, Letter, Research and Characters
// make 4 folders, the manuscript root not counted.
TEST(ScrivenerImport, ImportsTheFixtureProject) {
  TempDir tmp;
  const sfs::path dest = tmp / "Sample";
  auto r = import_scriv(kScrivFixture, dest);
  ASSERT_TRUE(r) << r.error().message();
  // Compared as one whole string, so the order of the sections and the wording are fixed too. The
  // number in each heading under "What needs a look" equals the lines listed below it.
  EXPECT_EQ(slurp(dest / ".zazuv/import-report.md"),
            "# Import report\n"
            "\n"
            "- Imported from: " + kScrivFixture.string() + " (Scrivener 3 project)\n"
            "- New project: Sample\n"
            "\n"
            "## What came across\n"
            "\n"
            "- 7 scenes\n"
            "- 4 folders\n"
            "- 1 image\n"
            "- 1 in the trash\n"
            "- 1 research file\n"
            "\n"
            "## What needs a look\n"
            "\n"
            "### Files that couldn't be read (3)\n"
            "\n"
            "- Postscript: content.rtf is missing\n"
            "- Evil: its UUID \"../evil\" is not a plain folder\n"
            "- Lost photo: its file is missing\n"
            "\n"
            "### Text read only in part (1)\n"
            "\n"
            "- Mara: not an RTF file: read as plain text\n"
            "\n"
            "### Images not found (1)\n"
            "\n"
            "- Arrival: ../escape.png\n"
            "\n"
            "### Texts with sub-documents (now a folder and a scene) (1)\n"
            "\n"
            "- Letter\n"
            "\n"
            "### Scrivener features Zazuv doesn't carry over (4)\n"
            "\n"
            "- Custom metadata\n"
            "- Project targets\n"
            "- Collections\n"
            "- Snapshots\n"
            "\n");
  // A list under order has one id per child: five at the root for Chapter One, Evil, Untitled,
  // Research and Characters. Letter has text and a child of its own, so it becomes a folder
  // holding a scene of the same title. Evil and Postscript keep their scenes although their text
  // could not be read, and so stay in the binder.
  const std::map<std::string, std::string> files = {
      {"manuscript/_folder.yaml", "id: <id>\ntitle: Manuscript\norder: [<id>, <id>, <id>, <id>, <id>]\n"},
      {"manuscript/Chapter One/_folder.yaml",
       "id: <id>\ntitle: Chapter One\nlabel: chapter-heading\nstatus: draft\norder: [<id>, <id>]\n"},
      {"manuscript/Chapter One/Arrival.md",
       "---\nid: <id>\ntitle: Arrival\nlabel: scene\nstatus: needs-edit\nsynopsis: \"They arrive.\\nAt night.\"\n"
       "keywords: [night, night]\n---\n"
       "# The Inn\n\n"
       "Caf\xC3\xA9 at **night**\xE2\x80\x94" "and *rain*.[^1]\n\n"
       "She read {==the sign==}{>>An odd sign.<<} and left[^2].\n\n"
       "{>>check the date<<}\n\n"
       "![](../../_assets/arrival-962a3c362252.png)\n\n"
       "[^1]: A real inn.\n\n"
       "[^2]: Left at dawn.\n\n"
       "{>>Notes: Check the map.\nAsk Mara.<<}\n"},
      {"manuscript/Chapter One/Letter/_folder.yaml", "id: <id>\ntitle: Letter\ncompile: false\norder: [<id>, <id>]\n"},
      {"manuscript/Chapter One/Letter/Letter.md",
       "---\nid: <id>\ntitle: Letter\ncompile: false\n---\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, *friend*.\n"},
      {"manuscript/Chapter One/Letter/Postscript.md", "---\nid: <id>\ntitle: Postscript\n---\n{>>Notes: Only a note.<<}\n"},
      {"manuscript/Evil.md", "---\nid: <id>\ntitle: Evil\n---\n"},
      {"manuscript/Untitled.md", "---\nid: <id>\ntitle: Untitled\n---\n"},
      {"manuscript/Research/_folder.yaml", "id: <id>\ntitle: Research\ncompile: false\norder: []\n"},
      {"manuscript/Characters/_folder.yaml", "id: <id>\ntitle: Characters\ncompile: false\norder: [<id>]\n"},
      {"manuscript/Characters/Mara.md", "---\nid: <id>\ntitle: Mara\n---\nMara is tall.\n"},
      {"research/Map of town.pdf", "%PDF-1.4\n"},
  };
  // EXPECT lets the loop go on after a mismatch, and rel names the file. Files that are written
  // but not listed above go unnoticed here.
  for (const auto& [rel, text] : files) EXPECT_EQ(mask_ids(slurp(dest / rel)), text) << rel;
  // A top-level trash item can go back to the manuscript root.
  const std::string root = slurp(dest / "manuscript/_folder.yaml");
  // The first line is "id: " and then the id, so skipping 4 characters and taking 8 gives the id.
  // This needs id to stay the first key and to stay 8 characters long.
  const std::string root_id = root.substr(4, 8);
  const std::string trashed = slurp(dest / "trash/Old opening.md");
  EXPECT_EQ(mask_ids(trashed), "---\nid: <id>\ntitle: Old opening\ntrashed_from: <id>\n---\nIt was a dark night.\n");
  // The masked comparison above cannot tell one id from another, so the raw text is searched for
  // the root's own id. The line end makes sure that the id stops there.
  EXPECT_NE(trashed.find("trashed_from: " + root_id + "\n"), std::string::npos);
  const std::string yaml = slurp(dest / "zazuv.yaml");
  // A label that the project brings along needs an entry with id and name, and the id must be the
  // slug that Chapter One's _folder.yaml uses.
  EXPECT_NE(yaml.find("labels:\n  - scene\n  - chapter\n  - interlude\n  - id: chapter-heading\n    name: Chapter Heading\n"),
            std::string::npos);
  EXPECT_NE(yaml.find("  - done\n  - id: needs-edit\n    name: Needs Edit"), std::string::npos);
  // This name must be the one that the image link in Arrival.md points to.
  EXPECT_TRUE(sfs::exists(dest / "_assets/arrival-962a3c362252.png"));
}

// For each kind of bad source the import has to fail with the right message and leave no
// destination behind.
TEST(ScrivenerImport, RefusesWhatIsNotAScrivener3Project) {
  TempDir tmp;
  // The name is for failure output only. Each pair in files is a path below the project folder and
  // its content. The message is the expected start of the error, where {scrivx} stands for a path
  // known only at run time.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;
  };
  const std::string x = minimal_scrivx("");
  // Writing a.scrivx/x makes a.scrivx a folder, which must not count as a project file. The
  // Scrivener 2 case has its extension in capitals and still gets as far as the version message,
  // so the extension is matched without regard to case.
  const std::vector<Case> cases = {
      {"two project files", {{"a.scrivx", x}, {"b.scrivx", x}},
       "invalid request: not a Scrivener 3 project: no single .scrivx file in this folder"},
      {"a folder named like one", {{"a.scrivx/x", x}},
       "invalid request: not a Scrivener 3 project: no single .scrivx file in this folder"},
      {"Scrivener 2", {{"A.SCRIVX", x}, {"Files/Docs/1.rtf", "{\\rtf1 x}"}},
       "invalid request: This is a Scrivener 2 project. Open it once in Scrivener 3, then import it."},
      {"not XML", {{"a.scrivx", "<ScrivenerProject><Binder>"}}, "cannot parse {scrivx}: not XML: "},
      {"document type", {{"a.scrivx", "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY e \"boom\">]>\n<x/>"}},
       "cannot parse {scrivx}: not XML: a document type declaration is not allowed"},
      {"no binder", {{"a.scrivx", "<ScrivenerProject/>"}}, "cannot parse {scrivx}: no Binder in the .scrivx"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // n goes up here, so the first case reads case0.scriv and writes to dest1. The two later uses
    // of n both see the raised value and name the same folder.
    const sfs::path src = tmp / ("case" + std::to_string(n++) + ".scriv");
    std::string scrivx;
    for (const auto& [rel, text] : c.files) {
      put_file(src / rel, text);
      // With two project files the last path wins, which does no harm because that message has no
      // placeholder. The path a.scrivx/x does not match at all.
      if (rel.ends_with("scrivx") || rel.ends_with("SCRIVX")) scrivx = (src / rel).string();
    }
    auto r = import_scriv(src, tmp / ("dest" + std::to_string(n)));
    ASSERT_FALSE(r) << c.name;
    std::string want = c.message;
    // 8 is the length of "{scrivx}".
    if (auto at = want.find("{scrivx}"); at != std::string::npos) want.replace(at, 8, scrivx);
    // Only the start is compared, since the XML parser's own words may follow "not XML: ".
    EXPECT_TRUE(r.error().message().starts_with(want)) << c.name << ": " << r.error().message();
    EXPECT_FALSE(sfs::exists(tmp / ("dest" + std::to_string(n)))) << c.name;
  }
}

TEST(ScrivenerImport, SlugsOfLabelsAndStatuses) {
  // Two spaces in a row give a single hyphen, and the final "!" leaves none at the end.
  EXPECT_EQ(slugify("Chapter  Heading!"), "chapter-heading");
  // Letters outside ASCII are kept and made lower case, while the apostrophe separates like a
  // space.
  EXPECT_EQ(slugify("Émile's Café"), "émile-s-café");
  EXPECT_EQ(label_slug("No Label"), std::nullopt);
  // Known statuses map to the project's own names before any slug is made: plain slugging would
  // turn "To Do" into "to-do".
  EXPECT_EQ(status_slug("To Do"), "todo");
  EXPECT_EQ(status_slug("to do"), "todo");
  EXPECT_EQ(status_slug("First Draft"), "draft");
  EXPECT_EQ(status_slug("Revised Draft"), "revised");
  EXPECT_EQ(status_slug("Final"), "done");
  EXPECT_EQ(status_slug("Needs Edit"), "needs-edit");
  // Nothing is left to make a slug from, so the result is empty rather than an empty string.
  EXPECT_EQ(status_slug("***"), std::nullopt);
}

TEST(ScrivenerImport, DeepBindersAndClashingResearchNames) {
  TempDir tmp;
  const sfs::path src = tmp / "Deep.scriv";
  std::string binder = "<BinderItem UUID=\"D\" Type=\"DraftFolder\"><Title>Draft</Title><Children>";
  // Opens folders F0 to F249, each inside the one before. The next loop closes the same 250, so
  // both bounds must change together or the XML breaks.
  for (int i = 0; i < 250; ++i) binder += "<BinderItem UUID=\"F" + std::to_string(i) + "\" Type=\"Folder\"><Title>F" + std::to_string(i) + "</Title><Children>";
  for (int i = 0; i < 250; ++i) binder += "</Children></BinderItem>";
  binder += "</Children></BinderItem>";
  // The two titles differ only in case, so their files would collide on a file system that ignores
  // case.
  binder += "<BinderItem UUID=\"R\" Type=\"ResearchFolder\"><Title>Research</Title><Children>"
            "<BinderItem UUID=\"P1\" Type=\"PDF\"><Title>Map</Title></BinderItem>"
            "<BinderItem UUID=\"P2\" Type=\"PDF\"><Title>map</Title></BinderItem>"
            "</Children></BinderItem>";
  put_file(src / "Deep.scrivx", minimal_scrivx(binder));
  put_file(src / "Files/Data/P1/content.pdf", "%PDF-1.4\n1");
  // The upper-case extension must be found as well, and it comes out in lower case.
  put_file(src / "Files/Data/P2/content.PDF", "%PDF-1.4\n2");
  auto r = import_scriv(src, tmp / "out");
  ASSERT_TRUE(r) << r.error().message();
  // The import still succeeds, and the folders beyond the limit give one issue together, not one
  // each.
  ASSERT_EQ(r->issues.size(), 1u);
  EXPECT_EQ(r->issues[0].kind, ImportIssueKind::unreadable);
  EXPECT_EQ(r->issues[0].detail, "its items are nested too deep");
  EXPECT_EQ(r->folders, 99u);  // the 98 levels a project keeps, and the research folder
  // The first item in the binder keeps the plain name and the second gets "-2" while keeping its
  // own capitals. The last digit of each content tells which source file went where.
  EXPECT_EQ(slurp(tmp / "out/research/Map.pdf"), "%PDF-1.4\n1");
  EXPECT_EQ(slurp(tmp / "out/research/map-2.pdf"), "%PDF-1.4\n2");
}
