/*
 * Runs imports from source folders built in a temporary directory and checks the project written,
 * the report returned and the exact error messages. The tests go through run_import, directly or
 * by way of a small Markdown wrapper, or call the name, link and placeholder helpers on their own.
 * Where a failure must be forced or folder listings counted, a fault-injecting file access takes
 * the disk's place. One test also opens the imported project and saves it in a history, to show
 * that both accept the same folder depth.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "core/import/import_driver.hpp"
#include "core/import/markdown_import.hpp"
#include "core/import/import_fixtures.hpp"
#include "core/history/service/history_fixture.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

using namespace zazuv;
using namespace zazuv::import;
using zazuv::testing::number_ids;
using zazuv::testing::put_file;
using zazuv::testing::slurp;
using zazuv::testing::TempDir;
namespace sfs = std::filesystem;

namespace {

FileAccessPtr disk() { return std::make_shared<DiskFileAccess>(); }

// The default file access is made anew for each call, so no state passes from one import to the
// next.
Result<ImportReport> import_md(const sfs::path& source, const sfs::path& dest, std::string_view lang = "en",
                               FileAccessPtr fs = disk()) {
  return run_import(std::move(fs), ImportKind::markdown, source.string(), dest.string(), lang, nullptr);
}

// Folders get a trailing slash to tell them from files. Sorting is needed because the iteration
// order is unspecified. Links are listed but not entered.
std::vector<std::string> tree_of(const sfs::path& root) {
  std::vector<std::string> out;
  for (auto it = sfs::recursive_directory_iterator(root); it != sfs::recursive_directory_iterator(); ++it)
    out.push_back(sfs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(ImportDriver, RefusesBadPathsBeforeWriting) {
  TempDir tmp;
  put_file(tmp / "src/a.md", "A\n");
  put_file(tmp / "file.txt", "x");
  // A hidden file alone is enough to make a destination count as not empty.
  put_file(tmp / "full/.hidden", "x");
  sfs::create_directories(tmp / "inside");
  // A path through this link lies inside the source without looking so, which only a check that
  // resolves links can notice.
  sfs::create_symlink(tmp / "src", tmp / "src-link");
  const std::string src = (tmp / "src").string();
  struct Case {
    std::string source, dest;
    ImportKind kind;
    std::string message;
  };
  const std::string nested = "invalid request: the new project can't go inside the source, or the source inside it";
  // The nested cases cover a folder below the source, the source itself, its parent, a path that
  // leads back in through "..", and one through the link. The root folder is refused with the
  // message for relative paths although it is absolute.
  const std::vector<Case> cases = {
      {"src", (tmp / "new").string(), ImportKind::markdown,
       "invalid request: the source and the new project's folder must be absolute paths"},
      {src, "new", ImportKind::markdown, "invalid request: the source and the new project's folder must be absolute paths"},
      {src, "/", ImportKind::markdown, "invalid request: the source and the new project's folder must be absolute paths"},
      {src, src + "/book", ImportKind::markdown, nested},
      {src, src, ImportKind::markdown, nested},
      {src, tmp.path().string(), ImportKind::markdown, nested},
      {src, (tmp / "inside/../src/x").string(), ImportKind::markdown, nested},
      {src, (tmp / "src-link/x").string(), ImportKind::markdown, nested},
      {(tmp / "missing").string(), (tmp / "new").string(), ImportKind::markdown, "not found: " + (tmp / "missing").string()},
      {(tmp / "file.txt").string(), (tmp / "new").string(), ImportKind::markdown, "invalid request: not a folder"},
      {(tmp / "file.txt").string(), (tmp / "new").string(), ImportKind::scrivener,
       "invalid request: not a Scrivener project (a .scriv folder)"},
      {src, (tmp / "file.txt").string(), ImportKind::markdown, "already exists: " + (tmp / "file.txt").string()},
      {src, (tmp / "full").string(), ImportKind::markdown, "already exists: " + (tmp / "full").string()},
      {src, (tmp / "no/such/parent").string(), ImportKind::markdown, "not found: " + (tmp / "no/such").string()},
      {src, (tmp / "inside").string(), ImportKind::scrivener,
       "invalid request: not a Scrivener 3 project: no single .scrivx file in this folder"},
  };
  const std::vector<std::string> before = tree_of(tmp.path());
  for (const Case& c : cases) {
    auto r = run_import(disk(), c.kind, c.source, c.dest, "en", nullptr);
    ASSERT_FALSE(r) << c.dest;
    EXPECT_EQ(r.error().message(), c.message) << c.source << " -> " << c.dest;
  }
  // One comparison after all the cases: a refused import may not leave even an empty destination
  // folder behind.
  EXPECT_EQ(tree_of(tmp.path()), before);
}

TEST(ImportDriver, WritesNamesOnceEachAndKeepsOrderById) {
  TempDir tmp;
  put_file(tmp / "src/Notes.md", "One\n");
  // The two names differ only in case once the extension is set to .md, and would be one file on a
  // file system that ignores case. The later one therefore gets "-2".
  put_file(tmp / "src/notes.markdown", "Two\n");
  put_file(tmp / "src/sub/notes.md", "Three\n");
  // A destination that already exists is accepted as long as it is empty.
  sfs::create_directories(tmp / "dest");
  auto r = import_md(tmp / "src", tmp / "dest", "id");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->title, "dest");
  EXPECT_EQ(r->docs, 3u);
  // Only "sub" counts; the manuscript folder that each project has is left out of the number.
  EXPECT_EQ(r->folders, 1u);
  // Shared by all the calls, so an id keeps its number from file to file. That ties <id2> in the
  // folder's order to the document that carries it.
  std::map<std::string, std::string> ids;
  EXPECT_EQ(number_ids(slurp(tmp / "dest/manuscript/_folder.yaml"), ids),
            "id: <id1>\ntitle: Manuscript\norder: [<id2>, <id3>, <id4>]\n");
  // notes.markdown comes first in natural order and takes the plain name.
  EXPECT_EQ(number_ids(slurp(tmp / "dest/manuscript/notes.md"), ids), "---\nid: <id2>\ntitle: notes\n---\nTwo\n");
  EXPECT_EQ(number_ids(slurp(tmp / "dest/manuscript/Notes-2.md"), ids), "---\nid: <id3>\ntitle: Notes\n---\nOne\n");
  EXPECT_EQ(number_ids(slurp(tmp / "dest/manuscript/sub/_folder.yaml"), ids),
            "id: <id4>\ntitle: sub\norder: [<id5>]\n");
  // The language passed in also decides the report's wording: "id" gives an Indonesian heading.
  EXPECT_TRUE(slurp(tmp / "dest/.zazuv/import-report.md").starts_with("# Laporan impor\n"));
  EXPECT_FALSE(sfs::exists(tmp / "dest/_assets"));
  EXPECT_FALSE(sfs::exists(tmp / "dest/research"));
}

TEST(ImportDriver, ResolvesOnlyWellFormedPlaceholders) {
  const std::string open = "\xEE\x80\x80zazuv-asset:", close = "\xEE\x80\x81";
  // The link is written relative to the document's folder: "manuscript/a" is two levels down,
  // which gives "../../".
  EXPECT_EQ(resolve_placeholders("![](" + open + "cat-0123456789ab.png" + close + ")", "manuscript/a/b.md"),
            "![](../../_assets/cat-0123456789ab.png)");
  // Each name breaks one part of the form: the extension, the twelve hexadecimal digits (eleven
  // here), lower case, a non-empty stem, and the dash before the digits.
  for (const std::string bad : {"cat-0123456789ab.jpeg", "cat-0123456789a.png", "Cat-0123456789ab.png",
                                "-0123456789ab.png", "cat0123456789ab.png"}) {
    const std::string body = "x " + open + bad + close + " y";
    // A malformed placeholder stays byte for byte, markers included, and so does one that is never
    // closed.
    EXPECT_EQ(resolve_placeholders(body, "manuscript/b.md"), body) << bad;
  }
  EXPECT_EQ(resolve_placeholders(open + "no-close", "manuscript/b.md"), open + "no-close");
}

TEST(ImportDriver, AFailedWriteRemovesWhatItMade) {
  TempDir tmp;
  put_file(tmp / "src/a.md", "A\n");
  sfs::create_directories(tmp / "empty");
  for (const std::string dest : {"new", "empty"}) {
    auto fa = std::make_shared<zazuv::testing::FaultFileAccess>();
    // The hook holds a plain pointer. A shared one would make the object own itself through its
    // hook and never be freed.
    auto* faults = fa.get();
    // The rename failure is armed only when the report file is about to be written, so renames
    // before that point succeed and the error strikes that step.
    fa->before(zazuv::testing::FaultOp::WriteFresh, [faults](const sfs::path& p) {
      if (p.string().find("import-report") != std::string::npos)
        faults->fail_times(zazuv::testing::FaultOp::Rename, 1, IoError::from_errno(EACCES));
    });
    auto r = import_md(tmp / "src", tmp / dest, "en", fa);
    ASSERT_FALSE(r) << dest;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
    // A folder the import made is removed again. One that was there before is kept, but emptied of
    // what the import put in.
    if (dest == "new") EXPECT_FALSE(sfs::exists(tmp / dest));
    else EXPECT_TRUE(sfs::is_empty(tmp / dest));
  }
}

// A chain of folders `depth` deep, a Markdown file at its bottom and an
// empty folder and a picture-only folder along the way.
sfs::path deep_source(const TempDir& tmp, int depth) {
  sfs::path src = tmp / ("deep" + std::to_string(depth));
  sfs::path at = src;
  for (int i = 0; i < depth; ++i) {
    // Three digits keep the names in order and of equal length, from "000 level" on.
    at /= fmt::format("{:03} level", i);
    // `at` already includes this level, so the two extra folders go into its parent and lie as
    // deep as the level folder itself.
    if (i == depth / 2) {
      sfs::create_directories(at.parent_path() / "Empty");
      put_file(at.parent_path() / "Pictures only/a.png", "x");
    }
  }
  put_file(at / "deep.md", "At the bottom.\n");
  put_file(src / "top.md", "At the top.\n");
  return src;
}

TEST(ImportDriver, FolderDepthIsBoundedAndListedOnce) {
  TempDir tmp;
  // The deepest source a project keeps imports whole ...
  const auto fs = std::make_shared<zazuv::testing::FaultFileAccess>();
  auto kept = import_md(deep_source(tmp, static_cast<int>(kMaxFolderDepth)), tmp / "kept", "en", fs);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->docs, 2u);
  EXPECT_EQ(kept->folders, kMaxFolderDepth + 1);  // the chain and the empty folder
  EXPECT_TRUE(kept->issues.empty());
  // ... and reading it listed each source folder once (before, every level
  // listed everything below it again); the project's new folders are
  // listed once each as they are written.
  const int source_folders = static_cast<int>(kMaxFolderDepth) + 3;  // the source, the chain, Empty, Pictures only
  // One listing for each source folder and one for each folder written, with ten to spare. Listing
  // everything below again at each level would grow with the square of the depth and go far over
  // this.
  EXPECT_LE(fs->calls(zazuv::testing::FaultOp::ListDir), 2 * source_folders + 10);
  // The history keeps that depth.
  {
    auto opened = project::open(tmp / "kept");
    ASSERT_TRUE(opened) << opened.error().message();
    opened->handle->running->store(true);
    auto clock = std::make_shared<zazuv::testing::StepClock>();
    history::open_history(*opened->handle, zazuv::testing::quiet_options(tmp / "repos", clock));
    auto made = history::make_checkpoint(*opened->handle, CheckpointReason::manual);
    ASSERT_TRUE(made) << made.error().message();
    // The call can succeed without making a version, so the result inside is checked as well.
    EXPECT_TRUE(*made);
    const auto tracked = zazuv::testing::run_git(tmp / "kept", "ls-files");
    EXPECT_NE(tracked.out.find("/deep.md\n"), std::string::npos) << tracked.out;
  }

  // Deeper folders are left out and reported, unread; what lies above them
  // comes in.
  const auto deeper = std::make_shared<zazuv::testing::FaultFileAccess>();
  auto cut = import_md(deep_source(tmp, 400), tmp / "cut", "en", deeper);
  ASSERT_TRUE(cut) << cut.error().message();
  // Only top.md is left, as deep.md lies at the bottom of the part that was cut off.
  EXPECT_EQ(cut->docs, 1u);
  EXPECT_EQ(cut->folders, kMaxFolderDepth);  // the empty folder lies too deep as well
  // The whole part below the limit is reported once, at the folder where reading stopped, and not
  // again for each folder inside it.
  ASSERT_EQ(cut->issues.size(), 1u);
  EXPECT_EQ(cut->issues[0].kind, ImportIssueKind::unreadable);
  EXPECT_EQ(cut->issues[0].detail, "its items are nested too deep");
  // Levels are numbered from 0, so the first folder beyond the limit carries the limit itself as
  // its number.
  EXPECT_EQ(sfs::path(cut->issues[0].item).filename(), fmt::format("{:03} level", kMaxFolderDepth));
  // A chain that goes on far below the limit costs no more listings than one that ends at it.
  EXPECT_LE(deeper->calls(zazuv::testing::FaultOp::ListDir), fs->calls(zazuv::testing::FaultOp::ListDir));
}

TEST(ImportDriver, HelpersForNamesAndLinks) {
  EXPECT_EQ(normalize_extension("PDF"), "pdf");
  // An empty extension, one with a dot inside and one of eleven letters are all refused, not
  // shortened.
  EXPECT_EQ(normalize_extension(""), std::nullopt);
  EXPECT_EQ(normalize_extension("tar.gz"), std::nullopt);
  EXPECT_EQ(normalize_extension("abcdefghijk"), std::nullopt);
  EXPECT_TRUE(is_safe_name("a b.png"));
  EXPECT_FALSE(is_safe_name("../evil"));
  // "con" is a reserved device name on Windows, so it is refused on every platform to keep
  // projects portable.
  EXPECT_FALSE(is_safe_name("con"));
  TempDir tmp;
  sfs::create_directories(tmp / "real");
  sfs::create_directory_symlink(tmp / "real", tmp / "link");
  DiskFileAccess fs;
  // The parts are checked from the base on, so a link in the middle counts even though nothing
  // named "x" exists behind it.
  EXPECT_TRUE(has_link(fs, tmp.path(), {"link", "x"}));
  EXPECT_FALSE(has_link(fs, tmp.path(), {"real", "x"}));
  // A missing entry is no link.
  EXPECT_FALSE(has_link(fs, tmp.path(), {"missing"}));
}
