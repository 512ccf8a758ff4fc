// The read-only FileAccess reads like the disk and refuses every change.

#include <gtest/gtest.h>

#include "base/fs/read_only_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

namespace sfs = std::filesystem;
using testing::put_file;
using testing::slurp;
using testing::TempDir;

// A refusal has one fixed kind and text, so an error raised by the disk itself, such as NotFound,
// does not pass for one.
void expect_refused(const IoError& e) {
  EXPECT_EQ(e.kind, IoKind::PermissionDenied);
  EXPECT_EQ(e.text, "zazuv-mcp is read-only");
}

TEST(ReadOnlyFileAccessTest, RefusesEveryWriteSideOperationAndWatch) {
  TempDir dir;
  ReadOnlyFileAccess ro;
  const sfs::path file = dir / "a.md";
  const sfs::path link = dir / "link.md";
  put_file(file, "kept");
  sfs::create_directory(dir / "empty");
  sfs::create_symlink(file, link);

  // The calls run while this array is being built. Each path is one a writable disk could act on
  // (a real file, an empty folder, a live link), so a failure speaks for the refusal and not for a
  // bad argument.
  const std::pair<const char*, IoResult<void>> refusals[] = {
      {"write_fresh", ro.write_fresh(dir / "new.md", "x")},
      {"rename", ro.rename(file, dir / "b.md")},
      {"sync_dir", ro.sync_dir(dir.path())},
      {"create_dir_all", ro.create_dir_all(dir / "x" / "y")},
      {"append_synced", ro.append_synced(file, "more")},
      {"remove_file", ro.remove_file(file)},
      {"remove_dir", ro.remove_dir(dir / "empty")},
      {"remove_link", ro.remove_link(link)},
      {"rename_noreplace", ro.rename_noreplace(file, dir / "c.md")},
  };
  for (const auto& [what, r] : refusals) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(r);
    expect_refused(r.error());
  }
  auto w = ro.watch(dir.path(), [](const WatchBatch&) {});
  ASSERT_FALSE(w);
  expect_refused(w.error());
  auto lock = ro.lock_file(dir / "write.lock", std::chrono::milliseconds(0));
  ASSERT_FALSE(lock);
  expect_refused(lock.error());

  // The composites fail through the primitives.
  auto atomic = ro.write_atomic(file, "new");
  ASSERT_FALSE(atomic);
  // The composites answer with a CoreError, so its kind is checked before the refusal is taken out
  // of its io() part.
  EXPECT_EQ(atomic.error().kind(), CoreError::Kind::Io);
  expect_refused(atomic.error().io());
  auto moved = ro.rename_with_retry(file, dir / "d.md");
  ASSERT_FALSE(moved);
  expect_refused(moved.error().io());

  // Nothing changed on disk.
  EXPECT_EQ(slurp(file), "kept");
  EXPECT_TRUE(sfs::is_symlink(link));
  EXPECT_TRUE(sfs::is_directory(dir / "empty"));
  // Directory order is unspecified, hence the sort. The full list also shows up anything a refused
  // call might have created, such as new.md, x, write.lock or a leftover temporary.
  std::vector<std::string> names;
  for (const auto& e : sfs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "empty", "link.md"}));
}

TEST(ReadOnlyFileAccessTest, ReadsLikeTheDisk) {
  TempDir dir;
  ReadOnlyFileAccess ro;
  put_file(dir / "a.md", std::string(100, 'x'));
  sfs::create_directory(dir / "sub");
  sfs::create_symlink(dir / "a.md", dir / "link.md");

  EXPECT_EQ(ro.read(dir / "a.md")->size(), 100u);
  // With a cap of 10 the 100-byte file gives 11 bytes: the one byte past the cap tells a caller
  // that the file is longer than allowed.
  EXPECT_EQ(ro.read_capped(dir / "a.md", 10)->size(), 11u);
  EXPECT_EQ(ro.read_regular(dir / "a.md", 10)->size(), 11u);
  EXPECT_EQ(ro.list_dir(dir.path())->size(), 3u);
  EXPECT_TRUE((*ro.entry_info(dir / "sub"))->is_dir);
  EXPECT_TRUE(*ro.is_link(dir / "link.md"));
  EXPECT_EQ(ro.retry_delays().size(), 4u);
  // The link leads to a regular file and is refused all the same, so read_regular judges the name
  // itself and not what it points to. Passing kNoLimit keeps size out of the question.
  for (const char* name : {"sub", "link.md"}) {
    SCOPED_TRACE(name);
    auto r = ro.read_regular(dir / name, kNoLimit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::Other);
    EXPECT_EQ(r.error().text, "not a regular file");
  }
  EXPECT_EQ(ro.read_regular(dir / "missing", kNoLimit).error().kind, IoKind::NotFound);
}

}  // namespace
}  // namespace zazuv
