/*
 * Runs theme listing, import and removal against real files in a temporary folder, so symlinks,
 * byte order marks and odd names behave as they do on disk. An import turns the source's name into
 * a stored name, checks the bytes and puts them in the theme folder; replacing or removing a theme
 * moves the old file to a "removed" subfolder. Listing reads the same folder back, and removal
 * returns a fresh listing. Each test builds its own folder, so the tests share no state.
 */
#include "core/themes/themes.hpp"

#include <gtest/gtest.h>

#include "base/fs/disk_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::themes {
namespace {

using zazuv::testing::put_file;
using zazuv::testing::slurp;
using zazuv::testing::TempDir;

struct Themes {
  TempDir dir;
  DiskFileAccess files;
  std::filesystem::path folder() const { return dir / "themes"; }
};

// The stem is lower-cased, accents are dropped and each run of other characters becomes one dash,
// with none left at either end: "Dark Café (2)" gives "dark-cafe-2". A stem with nothing usable
// falls back to "theme". The last two cases pin the length: three groups of ten with their dashes
// make 33 characters, and seven more make 40, with no dash left at the cut.
TEST(Themes, StoredNames) {
  struct Case {
    const char* name;
    const char* stored;
  } cases[] = {
      {"Dark Café (2).JSON", "dark-cafe-2.json"},
      {"\u263e\u263e\u263e.json", "theme.json"},
      {"--a__b--.json", "a-b.json"},
      {"\uff21\uff22.json", "ab.json"},  // full-width letters decompose to ASCII
      {"abcdefghij-abcdefghij-abcdefghij-abcdefg-hij.json", "abcdefghij-abcdefghij-abcdefghij-abcdefg.json"},
      {"abcdefghij abcdefghij abcdefghij abcdefg-.json", "abcdefghij-abcdefghij-abcdefghij-abcdefg.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_for(c.name), c.stored) << c.name;
}

TEST(Themes, ListingKeepsOnlyThemeFiles) {
  Themes t;
  // A missing folder counts as an empty listing, not as an error.
  EXPECT_EQ(list(t.files, t.folder())->files.size(), 0u);  // no folder yet
  // The first three bytes are a UTF-8 byte order mark, which the listing must leave out of the
  // text.
  put_file(t.folder() / "b.json", "\xEF\xBB\xBF{\"id\":\"b\"}");
  put_file(t.folder() / "Ocean.JSON", "{}");
  put_file(t.folder() / "a.json", "{}");
  put_file(t.folder() / ".hidden.json", "{}");
  put_file(t.folder() / "x.txt", "{}");
  put_file(t.folder() / ".json", "{}");
  put_file(t.folder() / "big.json", std::string(70'000, ' '));
  put_file(t.folder() / "latin1.json", "caf\xe9");
  std::filesystem::create_directories(t.folder() / "dir.json");
  // The link points at a good theme in the same folder and is still left out, so the listing
  // judges the entry itself and not its target.
  std::filesystem::create_symlink(t.folder() / "a.json", t.folder() / "link.json");
  auto l = list(t.files, t.folder());
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->dir, t.folder().string());
  std::vector<std::string> names;
  for (const auto& f : l->files) names.push_back(f.file);
  // Ocean.JSON comes last although "O" sorts before "a" by byte value, so the order ignores case.
  // The oversized and the badly encoded file stay in the list with an error, and the indexes below
  // rely on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b.json", "big.json", "latin1.json", "Ocean.JSON"}));
  EXPECT_EQ(l->files[1].text, "{\"id\":\"b\"}");
  // The size is reported even though the text was not taken.
  EXPECT_EQ(l->files[2].bytes, 70'000u);
  EXPECT_EQ(l->files[2].error, ThemeFileError::too_large);
  EXPECT_EQ(l->files[2].text, std::nullopt);
  EXPECT_EQ(l->files[3].error, ThemeFileError::not_utf8);
}

TEST(Themes, ListingStopsAtOneHundred) {
  Themes t;
  // Zero padding makes name order match number order: t000 to t099 are kept and t100 is the one
  // left out.
  for (int i = 0; i < 101; ++i) put_file(t.folder() / fmt::format("t{:03}.json", i), "{}");
  ::testing::internal::CaptureStderr();
  auto l = list(t.files, t.folder());
  // The capture has to surround the call to list, and reading it also ends it. The warning gives
  // the full count of 101, not the 100 that were kept.
  auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(l->files.size(), 100u);
  EXPECT_EQ(l->files.back().file, "t099.json");
  EXPECT_NE(err.find("themes: 101 files in " + t.folder().string() + "; only the first 100 are listed"),
            std::string::npos);
}

TEST(Themes, ImportStoresOnceAndReplacesWithoutLoss) {
  Themes t;
  const auto src = t.dir / "in" / "My Theme.json";
  put_file(src, "\xEF\xBB\xBF{\"id\":\"mine\"}");
  auto first = import_theme(t.files, t.folder(), src, false);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->file, "my-theme.json");
  EXPECT_EQ(first->text, "{\"id\":\"mine\"}");
  EXPECT_EQ(slurp(t.folder() / "my-theme.json"), "\xEF\xBB\xBF{\"id\":\"mine\"}");  // byte for byte
  // Importing the same bytes again succeeds without the replace flag and gives an equal result.
  EXPECT_EQ(import_theme(t.files, t.folder(), src, false), first);

  // A different source name that reduces to the same stored name, my-theme.json. With other
  // contents this is a clash, and only the replace flag gets past it.
  const auto other = t.dir / "in" / "my_theme.json";
  put_file(other, "{\"id\":\"other\"}");
  EXPECT_EQ(import_theme(t.files, t.folder(), other, false).error(),
            CoreError::AlreadyExists((t.folder() / "my-theme.json").string()));
  ASSERT_TRUE(import_theme(t.files, t.folder(), other, true).has_value());
  EXPECT_EQ(slurp(t.folder() / "my-theme.json"), "{\"id\":\"other\"}");
  // The replaced theme is kept with its original bytes, mark included.
  EXPECT_EQ(slurp(t.folder() / "removed" / "my-theme.json"), "\xEF\xBB\xBF{\"id\":\"mine\"}");
}

TEST(Themes, ImportReplacesALinkInsteadOfWritingThroughIt) {
  Themes t;
  const auto outside = t.dir / "outside.json";
  put_file(outside, "keep me");
  // Nothing has made the theme folder yet, and a symlink can't be created in a folder that doesn't
  // exist.
  std::filesystem::create_directories(t.folder());
  std::filesystem::create_symlink(outside, t.folder() / "x.json");
  const auto src = t.dir / "in" / "x.json";
  put_file(src, "{}");
  ASSERT_TRUE(import_theme(t.files, t.folder(), src, true).has_value());
  // Opening x.json for writing would have followed the link and changed this file. The import must
  // put a new regular file in the link's place.
  EXPECT_EQ(slurp(outside), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(t.folder() / "x.json"));
  EXPECT_EQ(slurp(t.folder() / "x.json"), "{}");
  // A link is written over, not kept aside as if it were the user's theme.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(t.folder() / "removed" / "x.json")));
}

TEST(Themes, ImportAndRemoveRefusals) {
  Themes t;
  // One byte more than 64 KiB (65,536) is already refused.
  put_file(t.dir / "in" / "big.json", std::string(65'537, ' '));
  put_file(t.dir / "in" / "latin1.json", "caf\xe9");
  put_file(t.dir / "in" / "theme.txt", "{}");
  std::filesystem::create_directories(t.dir / "in" / "dir.json");
  put_file(t.dir / "real.json", "{}");
  std::filesystem::create_symlink(t.dir / "real.json", t.dir / "in" / "link.json");
  struct Case {
    std::filesystem::path path;
    CoreError error;
  } cases[] = {
      {"relative/x.json", refusal(ThemeRefusal::not_absolute)},
      {t.dir / "in" / "missing.json", CoreError::NotFound((t.dir / "in" / "missing.json").string())},
      {t.dir / "in" / "dir.json", refusal(ThemeRefusal::not_file)},
      {t.dir / "in" / "link.json", refusal(ThemeRefusal::not_file)},
      {t.dir / "in" / "theme.txt", refusal(ThemeRefusal::not_json_ext)},
      {t.dir / "in" / "big.json", refusal(ThemeRefusal::too_large)},
      {t.dir / "in" / "latin1.json", refusal(ThemeRefusal::not_utf8)},
  };
  // The sources differ in what is wrong with them. The relative path names no existing file
  // either, so the absolute check comes before the lookup, and link.json leads to a good theme, so
  // being a link is enough to refuse it.
  for (const auto& c : cases) EXPECT_EQ(import_theme(t.files, t.folder(), c.path, false).error(), c.error) << c.path;

  put_file(t.folder() / "a.json", "{}");
  for (std::string bad : {"../x.json", "a/b.json", "c:x.json", "", "x.txt", ".a.json"})
    EXPECT_EQ(remove_theme(t.files, t.folder(), bad).error(), refusal(ThemeRefusal::bad_file)) << bad;
  // A well-formed name that isn't there is NotFound, while a malformed one is refused as bad_file.
  EXPECT_EQ(remove_theme(t.files, t.folder(), "nope.json").error(), CoreError::NotFound("nope.json"));
  auto after = remove_theme(t.files, t.folder(), "a.json");
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->files.empty());
  EXPECT_EQ(slurp(t.folder() / "removed" / "a.json"), "{}");
}

}  // namespace
}  // namespace zazuv::themes
