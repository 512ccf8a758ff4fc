/*
 * Checks how the guide project is built on disk and when an existing one is kept, set aside or
 * rebuilt. Each building test works in its own temporary folder, where build_guide prepares
 * guide/<language>.building and leaves the finished project in guide/<language>. A version marker
 * inside the project drives the decision on the next call. Results are read either as raw files or
 * through outline, which opens the project as a normal one.
 */
#include <gtest/gtest.h>

#include "base/fs/disk_file_access.hpp"
#include "core/guide/guide.hpp"
#include "core/guide/guide_content.hpp"
#include "core/project/binder/binder_tree.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::guide {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::TempDir;

// Binary mode keeps line ends as they are, so the marker can be compared with its "\n". A file
// that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

FileAccessPtr disk() { return std::make_shared<DiskFileAccess>(); }

// The part titles and, below each, the document titles of the built guide,
// read back from a fresh open of its folder.
std::vector<std::pair<std::string, std::vector<std::string>>> outline(const fs::path& folder) {
  auto loaded = project::open(folder);
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message());
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  // A failed open gives an empty outline, so callers check the number of parts before they index
  // into it.
  if (!loaded) return out;
  const BinderTree tree = binder::tree_locked(*loaded->handle);
  for (const BinderNode& part : tree.manuscript.children) {
    std::vector<std::string> docs;
    for (const BinderNode& doc : part.children) docs.push_back(doc.title);
    out.emplace_back(part.title, docs);
  }
  return out;
}

TEST(GuideTest, AnUnknownLanguageBuildsTheEnglishGuideWithItsMarker) {
  TempDir tmp;
  EXPECT_EQ(pick_language("fr"), "en");
  // Language codes are matched with their case, so "ID" falls back to English while "id" does not.
  EXPECT_EQ(pick_language("ID"), "en");
  EXPECT_EQ(pick_language(""), "en");
  EXPECT_EQ(pick_language("id"), "id");
  auto built = build_guide(disk(), tmp.path(), pick_language("fr"));
  ASSERT_TRUE(built) << built.error().message();
  const fs::path g = tmp / "guide/en";
  EXPECT_EQ(read_text(version_path(g)), "13\n");
  // The scratch folder must be gone after a successful build; only a build that fails may leave it
  // behind.
  EXPECT_FALSE(fs::exists(tmp / "guide/en.building"));
  EXPECT_NE(read_text(g / "zazuv.yaml").find("Learn Zazuv"), std::string::npos);
  const auto parts = outline(g);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].first, "Writing");
  EXPECT_EQ(parts[0].second, (std::vector<std::string>{"Start here", "Chapters and scenes", "Bold, italics, and headings"}));
  EXPECT_EQ(parts[3].first, "Gathering and sharing");
  EXPECT_EQ(parts[3].second.size(), 4u);
  EXPECT_EQ(parts[3].second.back(), "The story in time");
}

TEST(GuideTest, TheIndonesianGuideHasItsOwnTitlesAndPages) {
  TempDir tmp;
  ASSERT_TRUE(build_guide(disk(), tmp.path(), "id"));
  const auto parts = outline(tmp / "guide/id");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1].first, "Melihat bukumu");
  EXPECT_EQ(parts[1].second.front(), "Bukumu dalam bentuk kartu");
  EXPECT_EQ(parts[2].second.front(), "Draf tidak akan hilang");
  EXPECT_NE(read_text(tmp / "guide/id/zazuv.yaml").find("Belajar Zazuv"), std::string::npos);
  // Every page is written as its body: no heading line, a short page.
  for (std::string_view lang : {"en", "id"}) {
    for (const GuidePart& part : content_for(lang).parts) {
      for (std::string_view page : part.pages) {
        EXPECT_TRUE(page.starts_with("# ")) << page.substr(0, 40);
        // Sizes are in bytes, not characters, and both limits are exclusive: 701 to 2399 pass.
        EXPECT_GT(page.size(), 700u);
        EXPECT_LT(page.size(), 2400u);
      }
    }
  }
}

TEST(GuideTest, AnOlderMarkerIsMovedAsideAndRebuiltANewerOneIsOpenedUnchanged) {
  TempDir tmp;
  const fs::path g = tmp / "guide/en";
  ASSERT_TRUE(build_guide(disk(), tmp.path(), "en"));
  put_file(g / "mine.md", "the writer's own note");

  // A marker above the current 13 means a newer guide, so the build succeeds without touching
  // anything: the marker stays 14 and the writer's note stays in place.
  put_file(version_path(g), "14\n");
  ASSERT_TRUE(build_guide(disk(), tmp.path(), "en"));
  EXPECT_TRUE(fs::exists(g / "mine.md"));
  EXPECT_EQ(read_text(version_path(g)), "14\n");

  // A marker below 13 forces a rebuild. The old folder is moved as a whole, so the note survives
  // there and is not carried into the new guide. Since en.old-1 is already taken, the next free
  // number, 2, is used.
  put_file(version_path(g), "12\n");
  put_file(tmp / "guide/en.old-1/taken", "");
  ASSERT_TRUE(build_guide(disk(), tmp.path(), "en"));
  EXPECT_TRUE(fs::exists(tmp / "guide/en.old-2/mine.md"));
  EXPECT_FALSE(fs::exists(g / "mine.md"));
  EXPECT_EQ(read_text(version_path(g)), "13\n");
  EXPECT_EQ(outline(g).size(), 4u);
}

TEST(GuideTest, LeftoversAreClearedAndAnEmptyFolderIsReplaced) {
  TempDir tmp;
  fs::create_directories(tmp / "guide/en");
  put_file(tmp / "guide/en.building/zazuv.yaml", "half a build");
  ASSERT_TRUE(build_guide(disk(), tmp.path(), "en"));
  // An empty folder holds nothing worth keeping, so it is replaced without an .old copy, while the
  // half-finished scratch folder is set aside under its own name.
  EXPECT_FALSE(fs::exists(tmp / "guide/en.old-1"));
  EXPECT_EQ(read_text(tmp / "guide/en.building.old-1/zazuv.yaml"), "half a build");
  EXPECT_EQ(read_text(version_path(tmp / "guide/en")), "13\n");

  // A folder without a project file is moved aside when it holds anything;
  // a guide whose project file does not parse is rebuilt.
  TempDir other;
  put_file(other / "guide/id/stray.txt", "x");
  ASSERT_TRUE(build_guide(disk(), other.path(), "id"));
  EXPECT_TRUE(fs::exists(other / "guide/id.old-1/stray.txt"));
  // The marker left by the build just above still reads 13, so it is the unreadable project file
  // that triggers this rebuild. The stray folder already took old-1, hence old-2.
  put_file(other / "guide/id/zazuv.yaml", "title: [unclosed\n");
  ASSERT_TRUE(build_guide(disk(), other.path(), "id"));
  EXPECT_TRUE(fs::exists(other / "guide/id.old-2/zazuv.yaml"));
}

TEST(GuideTest, ABusyDocumentStopsTheBuildAndLeavesTheScratchFolder) {
  TempDir tmp;
  auto faulty = std::make_shared<testing::FaultFileAccess>();
  // The first document is created; from then on every rename of a
  // document's temporary file over it fails busy, so its write reports
  // busy three times.
  faulty->fail_matching(testing::FaultOp::Rename, ".md.", testing::busy_error(), 1, 1000);
  auto built = build_guide(faulty, tmp.path(), "en");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), CoreError::Kind::Busy);
  // The error text is the scratch folder's path, so the caller can tell the user which folder was
  // busy. The final folder does not appear, because the build never finished.
  EXPECT_EQ(built.error().text(), (tmp / "guide/en.building").string());
  EXPECT_TRUE(fs::exists(tmp / "guide/en.building/zazuv.yaml"));
  EXPECT_FALSE(fs::exists(tmp / "guide/en"));
}

TEST(GuideTest, AFolderIsRecognisedAsAGuideDirectlyOrThroughLinks) {
  TempDir tmp;
  const fs::path base = tmp / "data";
  fs::create_directories(base / "guide/id");
  // Only guide/id was created, so guide/en is recognised by its path without having to exist. The
  // link below needs the real folder, since it is resolved to reach id.
  EXPECT_EQ(guide_language_of_folder(base, base / "guide/en"), "en");
  EXPECT_EQ(guide_language_of_folder(base, base / "guide/id"), "id");
  fs::create_directory_symlink(base / "guide/id", tmp / "link");
  EXPECT_EQ(guide_language_of_folder(base, tmp / "link"), "id");
  EXPECT_EQ(guide_language_of_folder(base, base / "guide/fr"), std::nullopt);
  EXPECT_EQ(guide_language_of_folder(base, tmp / "elsewhere"), std::nullopt);
}

TEST(GuideTest, MarkerNumbers) {
  // Surrounding whitespace and one leading plus are accepted, which covers the newline the build
  // writes. The largest 32-bit value passes, and one more gives no number instead of wrapping
  // round to 0.
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"13\n", 13u}, {" 14 ", 14u}, {"+13", 13u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"-1", std::nullopt}, {"++1", std::nullopt}, {"13a", std::nullopt}, {"", std::nullopt}, {"1 3", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_marker(text), want) << text;
}

}  // namespace
}  // namespace zazuv::guide
