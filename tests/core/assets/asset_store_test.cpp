/*
 * Tests how pictures get into a project's _assets folder, how they are listed and how files are
 * served from the project by path. add_asset takes bytes and import_asset_file a path on disk;
 * both end in a stored file named after its title and a hash, so equal bytes are stored once.
 * list_project_assets joins the files on disk with the reference counts from the documents, which
 * is why tests that write manuscripts call rescan before listing. load_for_protocol works without
 * an open project, straight from a root folder and a requested path. Failures and read counts come
 * from the fixture's fault-injecting file access.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fs/disk_file_access.hpp"
#include "base/hash/hash_hex.hpp"
#include "core/assets/image_refusal.hpp"
#include "core/assets/data_url.hpp"
#include "core/assets/picture_samples.hpp"
#include "core/assets/store/add_asset.hpp"
#include "core/assets/store/asset_folder.hpp"
#include "core/assets/store/asset_loader.hpp"
#include "core/project/binder_fixture.hpp"
#include "support/small_disk.hpp"

namespace zazuv::assets {
namespace {

using testing::BinderProject;
using testing::FaultOp;

// A missing folder gives an empty list, since directory_iterator would throw on it. Names are
// sorted because the order of a directory walk is unspecified, and temporary files are included so
// that leftovers show up.
std::vector<std::string> assets_on_disk(BinderProject& p) {
  std::vector<std::string> names;
  if (!p.exists("_assets")) return names;
  for (const auto& e : std::filesystem::directory_iterator(p.root() / "_assets")) names.push_back(e.path().filename());
  std::ranges::sort(names);
  return names;
}

TEST(AddAsset, TheSamePngTwiceIsStoredOnce) {
  BinderProject p;
  const std::string png = testing::png_of(60, 40);
  auto first = add_asset(p.handle(), "Map.png", png);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->deduped);
  EXPECT_FALSE(first->converted);
  EXPECT_FALSE(first->large);
  // The name is the offered one in lower case, then the first 12 hex digits of the content hash,
  // then the extension.
  const std::string name = "map-" + project::hash_hex(png).substr(0, 12) + ".png";
  EXPECT_EQ(first->asset, (AssetInfo{"_assets/" + name, static_cast<std::uint32_t>(png.size()), 60, 40, "png", 0}));
  EXPECT_EQ(p.read("_assets/" + name), png);

  auto again = add_asset(p.handle(), "other.png", png);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->deduped);
  EXPECT_FALSE(again->converted);
  // The second add is offered as other.png but gets the path already stored, so the name given
  // first is the one that stays.
  EXPECT_EQ(again->asset.path, first->asset.path);
  EXPECT_EQ(assets_on_disk(p), std::vector<std::string>{name});
}

TEST(AddAsset, APictureTheFullDiskCannotTakeLeavesNoTemporaryFileBehind) {
  testing::SmallDisk disk(512);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  auto made = project::create_project(std::make_shared<DiskFileAccess>(), disk / "book", "Book");
  ASSERT_TRUE(made) << made.error().message();
  const std::string small = testing::png_of(8, 8);
  // Storing a small picture while there is still room creates _assets, so the later failure
  // concerns the new file alone and the listing below has a folder to walk.
  ASSERT_TRUE(add_asset(*made->handle, "first.png", small));
  disk.fill("filler");
  auto refused = add_asset(*made->handle, "second.png", testing::png_of(300, 200));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::Io) << refused.error().message();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(disk / "book/_assets")) names.push_back(e.path().filename());
  std::ranges::sort(names);
  // Exact equality is the point: a half-written or temporary file from the failed add would appear
  // as an extra name.
  EXPECT_EQ(names, std::vector<std::string>{"first-" + project::hash_hex(small).substr(0, 12) + ".png"});
}

TEST(AddAsset, APictureLinkedBeforeItIsStoredComesWithItsReferences) {
  BinderProject p;
  const std::string png = testing::png_of(12, 7);
  const std::string name = "map-" + project::hash_hex(png).substr(0, 12) + ".png";
  // The documents link to the picture before it exists, which works because its name can be worked
  // out from the bytes beforehand.
  p.put("manuscript/a.md", "---\nid: aaaaaaa1\ntitle: A\n---\n![](../_assets/" + name + ")\n");
  p.put("manuscript/b.md", "---\nid: aaaaaaa2\ntitle: B\n---\n![](../_assets/" + name + ")\n");
  p.rescan();
  auto added = add_asset(p.handle(), "Map.png", png);
  ASSERT_TRUE(added) << added.error().message();
  // One link in each of two documents gives 2. The listing must report the same record as the add,
  // so the count cannot start at zero for a new file.
  const AssetInfo want{"_assets/" + name, static_cast<std::uint32_t>(png.size()), 12, 7, "png", 2};
  EXPECT_EQ(added->asset, want);
  auto listed = list_project_assets(p.handle());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<AssetInfo>{want});
}

TEST(AddAsset, ABmpIsStoredAsPngAndFoundAgainByItsOfferedBytes) {
  BinderProject p;
  const std::string bmp = testing::bmp_of(16, 9);
  auto first = add_asset(p.handle(), "scan.bmp", bmp);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->deduped);
  EXPECT_TRUE(first->converted);
  EXPECT_TRUE(first->asset.path.ends_with(".png"));
  EXPECT_EQ(first->asset.format, "png");
  EXPECT_EQ(first->asset.width, 16u);
  auto again = add_asset(p.handle(), "scan.bmp", bmp);
  ASSERT_TRUE(again);
  // No stored file has the bytes of the BMP, yet the second offer must still lead to the PNG made
  // from it.
  EXPECT_TRUE(again->deduped);
  EXPECT_TRUE(again->converted);  // the stored PNG is not the BMP offered
  EXPECT_EQ(again->asset.path, first->asset.path);
  EXPECT_EQ(assets_on_disk(p).size(), 1u);
}

TEST(AddAsset, RefusedPicturesLeaveTheFolderAlone) {
  BinderProject p;
  for (std::string_view bytes : {std::string_view(""), std::string_view("%PDF-1.4"), std::string_view("<svg/>")}) {
    auto r = add_asset(p.handle(), "x", bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
  }
  EXPECT_EQ(add_asset(p.handle(), "x", "").error().message(), "invalid request: the file is empty");
  // The checks must come before the folder is created, or refused input would leave an empty
  // _assets in the project.
  EXPECT_FALSE(p.exists("_assets"));
  // A failed write leaves no file, finished or not.
  p.fa->fail_times(FaultOp::Rename, 10, IoError::from_errno(EIO));
  EXPECT_FALSE(add_asset(p.handle(), "x.png", testing::png_of(3, 3)));
  p.fa->clear(FaultOp::Rename);
  // This holds whether or not _assets was created on the way, because the helper returns an empty
  // list for a missing folder too; only leftover files would break it.
  EXPECT_TRUE(assets_on_disk(p).empty());
}

TEST(AddAsset, TwoAddsAtOnceStoreOneFile) {
  BinderProject p;
  const std::string bmp = testing::bmp_of(200, 100);
  // Each thread writes its own variable and both are read only after the joins, so the test itself
  // has no data race.
  std::optional<Result<AssetAdded>> a, b;
  std::thread t1([&] { a = add_asset(p.handle(), "one.bmp", bmp); });
  std::thread t2([&] { b = add_asset(p.handle(), "two.bmp", bmp); });
  t1.join();
  t2.join();
  ASSERT_TRUE(*a && *b);
  // Exactly one call may store the file and the other must find it. Which one wins is left open,
  // so the path may carry either name, but it must be the same for both.
  EXPECT_NE((*a)->deduped, (*b)->deduped);
  EXPECT_EQ((*a)->asset.path, (*b)->asset.path);
  EXPECT_EQ(assets_on_disk(p).size(), 1u);
}

TEST(ListAssets, PicturesWithTheirFactsAndReferenceCounts) {
  BinderProject p;
  auto empty = list_project_assets(p.handle());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const std::string png = testing::png_of(8, 6);
  p.put("_assets/Photo.JPG", testing::jpeg_of(10, 4));
  p.put("_assets/map.png", png);
  p.put("_assets/notes.txt", "not a picture");
  // An unfinished write is told by its ending, not by its content, which is a valid picture here.
  p.put("_assets/half.png.zazuv-tmp", png);
  p.put("_assets/broken.gif", "GIF89a\x01");  // cut inside its header
  // A folder may carry a picture's extension too and has to be left out by its file type.
  p.mkdir("_assets/sub.png");
  p.put("manuscript/a.md", "---\nid: aaaaaaa1\ntitle: A\n---\n![](../_assets/map.png) and ![again](../_assets/map.png)\n");
  p.put("manuscript/b.md", "---\nid: aaaaaaa2\ntitle: B\n---\n![](../_assets/map.png) ![](../_assets/Photo.JPG)\n");
  p.rescan();
  auto listed = list_project_assets(p.handle());
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 3u);
  // The upper-case extension is accepted, reported as jpg and kept in the path. Capitals sort
  // before small letters, so Photo.JPG comes ahead of broken.gif.
  EXPECT_EQ((*listed)[0], (AssetInfo{"_assets/Photo.JPG", static_cast<std::uint32_t>(p.read("_assets/Photo.JPG").size()),
                                     10, 4, "jpg", 1}));
  // A picture whose header cannot be read is still listed, with 0 x 0 as its size; its 7 bytes are
  // the six of GIF89a and one more.
  EXPECT_EQ((*listed)[1], (AssetInfo{"_assets/broken.gif", 7, 0, 0, "gif", 0}));
  // There are three links to map.png but the count is 2, since it counts documents and a.md holds
  // two of the links.
  EXPECT_EQ((*listed)[2], (AssetInfo{"_assets/map.png", static_cast<std::uint32_t>(png.size()), 8, 6, "png", 2}));
}

// A link to a file outside the project is left out like a missing file
// (reads refuse it too); a link that stays inside is still listed.
TEST(ListAssets, ALinkLeadingOutsideTheProjectIsNotListed) {
  BinderProject p;
  testing::TempDir elsewhere;
  testing::put_file(elsewhere / "secret.png", testing::png_of(4, 4));
  p.put("_assets/map.png", testing::png_of(8, 6));
  std::filesystem::create_symlink(elsewhere / "secret.png", p.root() / "_assets/link.png");
  std::filesystem::create_symlink(p.root() / "_assets/map.png", p.root() / "_assets/same.png");
  p.rescan();
  auto listed = list_project_assets(p.handle());
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> paths;
  for (const AssetInfo& a : *listed) paths.push_back(a.path);
  // The inner link is listed under its own path, not that of its target, so both names appear.
  EXPECT_EQ(paths, (std::vector<std::string>{"_assets/map.png", "_assets/same.png"}));
}

TEST(ListAssets, SizesAreProbedAgainOnlyWhenTheFileChanged) {
  BinderProject p;
  p.put("_assets/a.png", testing::png_of(8, 6));
  ASSERT_TRUE(list_project_assets(p.handle()));
  // Taken after the first listing, which has already read the file once. Both kinds of read are
  // added up so that neither can slip past the check.
  const int reads = p.fa->calls(FaultOp::ReadRegular) + p.fa->calls(FaultOp::Read);
  auto again = list_project_assets(p.handle());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0].width, 8u);
  EXPECT_EQ(p.fa->calls(FaultOp::ReadRegular) + p.fa->calls(FaultOp::Read), reads);

  // Writing over the same path must replace the remembered size, even without a rescan.
  p.put("_assets/a.png", testing::png_of(30, 2));
  auto changed = list_project_assets(p.handle());
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)[0].width, 30u);
  EXPECT_EQ((*changed)[0].height, 2u);
}

TEST(ImportAsset, OnlyARegularFileWithinTheCapIsRead) {
  BinderProject p;
  testing::TempDir outside;
  const std::string png = testing::png_of(5, 5);
  testing::put_file(outside / "Pic One.png", png);
  std::filesystem::create_symlink(outside / "Pic One.png", outside / "link.png");
  std::filesystem::create_directories(outside / "folder.png");
  // Opening a pipe for reading normally waits until something writes to it, so an import that did
  // not check the file type first could hang here.
  ASSERT_EQ(::mkfifo((outside / "pipe.png").c_str(), 0600), 0);
  {
    std::ofstream big(outside / "big.png");
  }
  // One byte over the cap, reached by setting the length, so the test need not write the contents.
  std::filesystem::resize_file(outside / "big.png", kMaxImageBytes + 1);

  auto added = import_asset_file(p.handle(), (outside / "Pic One.png").string());
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_TRUE(added->asset.path.starts_with("_assets/pic-one-"));
  auto linked = import_asset_file(p.handle(), (outside / "link.png").string());
  ASSERT_TRUE(linked) << linked.error().message();
  // A link outside the project is followed on import, and as its target has the same bytes as the
  // picture just added, it counts as a repeat.
  EXPECT_TRUE(linked->deduped);

  const std::string missing = (outside / "missing.png").string();
  EXPECT_EQ(import_asset_file(p.handle(), missing).error(), CoreError::NotFound(missing));
  EXPECT_EQ(import_asset_file(p.handle(), (outside / "folder.png").string()).error().message(),
            "invalid request: a folder isn't an image");
  // Neither the oversized file nor the pipe may raise this count: size and type have to be judged
  // before any content is read.
  const int reads = p.fa->calls(FaultOp::ReadRegular) + p.fa->calls(FaultOp::Read);
  EXPECT_EQ(import_asset_file(p.handle(), (outside / "big.png").string()).error().message(),
            "invalid request: the file is over 50 MB");
  auto pipe = import_asset_file(p.handle(), (outside / "pipe.png").string());
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(p.fa->calls(FaultOp::ReadRegular) + p.fa->calls(FaultOp::Read), reads);
}

TEST(AssetLoader, ServesPicturesAnywhereAndPdfsOnlyFromResearch) {
  testing::TempDir dir;
  testing::TempDir elsewhere;
  const auto root = dir / "book";
  // The contents are plain markers, not real pictures, so the MIME types expected below can only
  // come from the file extension.
  testing::put_file(root / "zazuv.yaml", "title: x\n");
  testing::put_file(root / "manuscript/pic.png", "PNG");
  testing::put_file(root / "manuscript/my pic.png", "PNG2");
  testing::put_file(root / "manuscript/paper.pdf", "%PDF");
  testing::put_file(root / "research/paper.pdf", "%PDF-research");
  testing::put_file(root / "research/deep/Scan.PDF", "%PDF-deep");
  testing::put_file(root / ".zazuv/x.png", "hidden");
  testing::put_file(elsewhere / "secret.png", "secret");
  std::filesystem::create_symlink(elsewhere / "secret.png", root / "manuscript/out.png");
  std::filesystem::create_symlink(root / "manuscript", root / "research/man");
  ASSERT_EQ(::mkfifo((root / "manuscript/pipe.png").c_str(), 0600), 0);
  DiskFileAccess fs;
  using K = ProtocolFile::Kind;
  struct Case {
    std::string_view path;
    K kind;
    std::string_view mime;
  };
  // Escapes are decoded before the path is judged, so %2E%2E is refused as a parent step although
  // that path would lead back to a real picture, and %zz is refused as a bad escape. A PDF needs
  // research as a folder in its path, which research.pdf lacks, and its real place counts too, so
  // a link from research into manuscript does not help. A path of the wrong form is refused even
  // where no such file exists; not_found is for a well-formed path with no regular file behind it.
  const Case cases[] = {
      {"manuscript/pic.png", K::file, "image/png"},
      {"manuscript/my%20pic.png", K::file, "image/png"},
      {"research/paper.pdf", K::file, "application/pdf"},
      {"research/deep/Scan.PDF", K::file, "application/pdf"},
      {"manuscript/paper.pdf", K::refused, ""},
      {"../zazuv.yaml", K::refused, ""},
      {"%2E%2E/book/manuscript/pic.png", K::refused, ""},
      {".zazuv/x.png", K::refused, ""},
      {"manuscript\\pic.png", K::refused, ""},
      {"c:/x.png", K::refused, ""},
      {"/manuscript/pic.png", K::refused, ""},
      {"manuscript//pic.png", K::refused, ""},
      {"zazuv.yaml", K::refused, ""},
      {"research.pdf", K::refused, ""},
      {"manuscript/%zz.png", K::refused, ""},
      {"", K::refused, ""},
      {"manuscript/none.png", K::not_found, ""},
      {"manuscript/out.png", K::refused, ""},      // a link out of the project
      {"research/man/paper.pdf", K::refused, ""},  // a PDF reached through research by a link
      {"manuscript/pipe.png", K::not_found, ""},
  };
  for (const Case& c : cases) {
    const ProtocolFile got = load_for_protocol(fs, root, c.path);
    EXPECT_EQ(got.kind, c.kind) << c.path;
    EXPECT_EQ(got.mime, c.mime) << c.path;
  }
  // Two files are called paper.pdf, so the distinct contents show that the one under research was
  // served.
  EXPECT_EQ(load_for_protocol(fs, root, "research/paper.pdf").bytes, "%PDF-research");
}

}  // namespace
}  // namespace zazuv::assets
