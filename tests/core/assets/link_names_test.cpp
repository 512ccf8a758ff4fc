/*
 * Checks the small helpers that turn a picture file into a stored name and a link: relative links
 * and their way back, media types, slugs, natural order, the placeholder link and the size-capped
 * read. The capped read works on real files in a temporary directory, while the others are given
 * plain strings.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/fs/disk_file_access.hpp"
#include "core/assets/capped_read.hpp"
#include "core/assets/image_link.hpp"
#include "core/assets/name_slug.hpp"
#include "core/assets/natural_sort.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::assets {
namespace {

TEST(AssetLinks, RelativeLinksAndEscaping) {
  EXPECT_EQ(relative_link("manuscript/part/scene.md", "_assets/my pic.png"), "../../_assets/my%20pic.png");
  EXPECT_EQ(relative_link("manuscript/part/scene.md", "manuscript/part/img/a.png"), "img/a.png");
  // The target begins with the document's own file name, but common parts are matched by whole
  // path segments, so nothing is cut from it.
  EXPECT_EQ(relative_link("manuscript/scene.md", "manuscript/scene.md.png"), "scene.md.png");
  EXPECT_EQ(relative_link("top.md", "_assets/x.png"), "_assets/x.png");
  // A link back resolves to the same path.
  const std::string link = relative_link("manuscript/part/scene.md", "_assets/Ü b(1).png");
  EXPECT_EQ(resolve_image_link("manuscript/part/scene.md", link), "_assets/Ü b(1).png");
  // The two UTF-8 bytes of é are escaped one by one. The slash is escaped too, so a path has to be
  // encoded segment by segment to keep its separators.
  EXPECT_EQ(percent_encode("a-b._~Z9 /%é"), "a-b._~Z9%20%2F%25%C3%A9");
}

TEST(AssetLinks, MediaTypesByExtension) {
  EXPECT_EQ(mime_for_path("a/b.PNG"), "image/png");
  EXPECT_EQ(mime_for_path("b.jpg"), "image/jpeg");
  EXPECT_EQ(mime_for_path("b.JPEG"), "image/jpeg");
  EXPECT_EQ(mime_for_path("b.gif"), "image/gif");
  EXPECT_EQ(mime_for_path("b.webp"), "image/webp");
  EXPECT_FALSE(mime_for_path("b.bmp"));
  EXPECT_FALSE(mime_for_path("b.png/c"));
  EXPECT_FALSE(mime_for_path("png"));
}

TEST(AssetNames, Slugs) {
  struct Case {
    std::string_view name, want;
  };
  const Case cases[] = {
      {"Ünïcode Photo (1).JPG", "unicode-photo-1"},
      {"...", "image"},
      {"日本語の写真.png", "image"},
      {".hidden", "hidden"},
      {"--a__b--.png", "a-b"},
      {"ﬁle №5.gif", "file-no5"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa b c.png", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"", "image"},
  };
  for (const Case& c : cases) EXPECT_EQ(name_slug(c.name), c.want) << c.name;
  // The name takes the first twelve hex digits of the hash, and its extension comes from the third
  // argument, not from the offered name.
  EXPECT_EQ(asset_file_name("My Map.png", "0123456789abcdef", "jpg"), "my-map-0123456789ab.jpg");
}

TEST(NaturalOrder, DigitRunsCompareByValue) {
  using sort::natural_cmp;
  EXPECT_TRUE(natural_cmp("img2", "img10") < 0);
  EXPECT_TRUE(natural_cmp("a", "a1") < 0);
  EXPECT_TRUE(natural_cmp("Img2", "img10") < 0);
  // Both runs have the value 7, so a tie-break must still put the two names in a fixed order.
  EXPECT_TRUE(natural_cmp("007", "7") < 0);
  EXPECT_TRUE(natural_cmp("7", "007") > 0);
  EXPECT_TRUE(natural_cmp("1a", "a") < 0);  // digits before text
  EXPECT_TRUE(natural_cmp("Ab", "ab") < 0);  // equal keys: bytes decide
  EXPECT_TRUE(natural_cmp("x10", "x10") == 0);
  EXPECT_TRUE(natural_cmp("chapter 9 end", "chapter 10") < 0);
  EXPECT_EQ(sort::natural_key("Ch12b"),
            (std::vector<sort::NaturalRun>{{false, "ch"}, {true, "12"}, {false, "b"}}));
}

TEST(AssetImportHelpers, PlaceholderLinkAndCappedRead) {
  EXPECT_EQ(placeholder_image_link("Map", "map-0123.png"), "![Map](\xEE\x80\x80zazuv-asset:map-0123.png\xEE\x80\x81)");

  testing::TempDir dir;
  DiskFileAccess fs;
  testing::put_file(dir / "pic.png", "12345");
  EXPECT_EQ(read_file_capped(fs, dir / "pic.png", 5).value(), std::optional<std::string>("12345"));
  // Going over the cap is a success holding an empty optional, unlike the missing file below,
  // which is an error. The cap itself is inclusive.
  EXPECT_EQ(read_file_capped(fs, dir / "pic.png", 4).value(), std::nullopt);
  auto missing = read_file_capped(fs, dir / "none.png", 5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  // A pipe is refused, never waited on.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  EXPECT_FALSE(read_file_capped(fs, dir / "pipe.png", 5));
}

}  // namespace
}  // namespace zazuv::assets
