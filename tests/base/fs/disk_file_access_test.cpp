// The disk's primitives: reads with caps and sameness checks, listings,
// entry look-ups, links, the rename that lets go of the file it replaces,
// and the no-replace move.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs/disk_file_access.hpp"
#include "base/fs/posix_ops.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

namespace sfs = std::filesystem;
using testing::put_file;
using testing::slurp;
using testing::TempDir;

void expect_io_text(const IoResult<std::string>& r, std::string_view text) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::Other);
  EXPECT_EQ(r.error().text, text);
}

TEST(DiskReadTest, CappedReadsStopOneBytePastTheLimit) {
  TempDir dir;
  DiskFileAccess disk;
  const std::string hundred(100, 'x');
  put_file(dir / "f", hundred);

  EXPECT_EQ(disk.read_capped(dir / "f", 10)->size(), 11u);
  EXPECT_EQ(disk.read_regular(dir / "f", 10)->size(), 11u);
  EXPECT_EQ(disk.read_capped(dir / "f", 100)->size(), 100u);
  EXPECT_EQ(*disk.read_capped(dir / "f", kNoLimit), hundred);
  EXPECT_EQ(*disk.read_regular(dir / "f", kNoLimit), hundred);
  EXPECT_EQ(*disk.read(dir / "f"), hundred);
  EXPECT_EQ(disk.read(dir / "missing").error().kind, IoKind::NotFound);
}

TEST(DiskReadTest, ReadRegularRefusesFoldersLinksAndPipes) {
  TempDir dir;
  DiskFileAccess disk;
  put_file(dir / "real.md", "text");
  sfs::create_directory(dir / "folder");
  sfs::create_symlink(dir / "real.md", dir / "link.md");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  for (const char* name : {"folder", "link.md", "pipe"}) {
    SCOPED_TRACE(name);
    expect_io_text(disk.read_regular(dir / name, kNoLimit), "not a regular file");
  }
  EXPECT_EQ(disk.read_regular(dir / "missing", kNoLimit).error().kind, IoKind::NotFound);
}

TEST(DiskReadTest, APlainReadOfAPipeWithoutAWriterNeverWaitsToOpen) {
  TempDir dir;
  DiskFileAccess disk;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The open would wait for a writer; with none the read meets the end at once.
  EXPECT_EQ(*disk.read(dir / "pipe"), "");
  EXPECT_EQ(*disk.read_capped(dir / "pipe", 10), "");
}

// Another program saves by renaming a new version over the path: a read
// meeting that rename gets one version whole, never a refusal. Replacing the
// file by a link or a pipe before the open is still refused.
TEST(DiskReadTest, ReadRegularReadsOneVersionWholeWhenTheFileIsReplaced) {
  const auto rename_over = [](const TempDir& d) {
    put_file(d / "other.md", "the new version");
    sfs::rename(d / "other.md", d / "doc.md");
  };
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> before_open;
    std::function<void(const TempDir&)> after_open;
    std::optional<std::string> read;  // none: refused as not a regular file
  };
  const Case cases[] = {
      {"renamed over after the open", {}, rename_over, "the old version"},
      {"renamed over before the open", rename_over, {}, "the new version"},
      {"removed after the open", {}, [](const TempDir& d) { sfs::remove(d / "doc.md"); }, "the old version"},
      {"replaced by a link", [](const TempDir& d) {
         put_file(d / "target.md", "0123456789");
         sfs::remove(d / "doc.md");
         sfs::create_symlink(d / "target.md", d / "doc.md");
       }, {}, std::nullopt},
      {"replaced by a pipe", [](const TempDir& d) {
         sfs::remove(d / "doc.md");
         ASSERT_EQ(::mkfifo((d / "doc.md").c_str(), 0600), 0);
       }, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    put_file(dir / "doc.md", "the old version");
    if (c.before_open) c.before_open(dir);
    auto r = posix::read_regular(dir / "doc.md", kNoLimit, [&] {
      if (c.after_open) c.after_open(dir);
    });
    if (c.read) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, *c.read);
    } else {
      expect_io_text(r, "not a regular file");
    }
  }
}

TEST(DiskListTest, ListsInByteOrderWithTheListingsOwnTypes) {
  TempDir dir;
  DiskFileAccess disk;
  put_file(dir / "a.md", "12345");
  put_file(dir / "B.md", "1");
  sfs::create_directory(dir / "c");
  put_file(dir / "c" / "inner", "ignored");
  sfs::create_symlink(dir / "c", dir / "d");
  put_file(dir / std::string("bad\xff"), "not text");

  auto entries = disk.list_dir(dir.path());
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B.md", "a.md", "c", "d"}));

  const DirEntry& a = (*entries)[1];
  EXPECT_EQ(a.size, 5u);
  EXPECT_TRUE(a.is_file);
  EXPECT_FALSE(a.is_dir);
  ASSERT_TRUE(a.modified.has_value());
  EXPECT_EQ(*a.modified, sfs::last_write_time(dir / "a.md"));

  const DirEntry& c = (*entries)[2];
  EXPECT_TRUE(c.is_dir);
  EXPECT_FALSE(c.is_file);
  EXPECT_EQ(c.size, 0u);

  const DirEntry& d = (*entries)[3];
  EXPECT_FALSE(d.is_dir);
  EXPECT_FALSE(d.is_file);

  EXPECT_EQ(disk.list_dir(dir / "missing").error().kind, IoKind::NotFound);
}

// The walk's listing: the same names and kinds, no look at regular files.
TEST(DiskListTest, KindsListTheSameEntriesWithoutTheFilesSizesAndTimes) {
  TempDir dir;
  DiskFileAccess disk;
  put_file(dir / "a.md", "12345");
  sfs::create_directory(dir / "c");
  sfs::create_symlink(dir / "a.md", dir / "d");
  put_file(dir / std::string("bad\xff"), "not text");
  auto full = disk.list_dir(dir.path());
  auto kinds = disk.list_kinds(dir.path());
  ASSERT_TRUE(full && kinds);
  ASSERT_EQ(kinds->size(), full->size());
  for (std::size_t i = 0; i < full->size(); ++i) {
    SCOPED_TRACE((*full)[i].name);
    EXPECT_EQ((*kinds)[i].name, (*full)[i].name);
    EXPECT_EQ((*kinds)[i].is_dir, (*full)[i].is_dir);
    EXPECT_EQ((*kinds)[i].is_file, (*full)[i].is_file);
  }
  EXPECT_EQ((*kinds)[0].size, 0u);
  EXPECT_FALSE((*kinds)[0].modified.has_value());
  EXPECT_EQ(disk.list_kinds(dir / "missing").error().kind, IoKind::NotFound);
}

TEST(DiskEntryTest, EntryInfoFollowsLinksAndMissingIsAbsent) {
  TempDir dir;
  DiskFileAccess disk;
  put_file(dir / "real.md", "abc");
  sfs::create_symlink(dir / "real.md", dir / "link.md");
  sfs::create_symlink(dir / "gone.md", dir / "dangling.md");
  sfs::create_directory(dir / "sub");

  EXPECT_EQ(*disk.entry_info(dir / "missing"), std::nullopt);
  EXPECT_EQ(*disk.entry_info(dir / "real.md" / "below"), std::nullopt);
  EXPECT_EQ(*disk.entry_info(dir / "dangling.md"), std::nullopt);

  auto linked = *disk.entry_info(dir / "link.md");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->name, "link.md");
  EXPECT_EQ(linked->size, 3u);
  EXPECT_TRUE(linked->is_file);

  auto sub = *disk.entry_info(dir / "sub");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->is_dir);
  EXPECT_EQ(sub->size, 0u);

  EXPECT_FALSE(*disk.is_link(dir / "missing"));
  EXPECT_FALSE(*disk.is_link(dir / "real.md"));
  EXPECT_TRUE(*disk.is_link(dir / "link.md"));
  EXPECT_TRUE(*disk.is_link(dir / "dangling.md"));
}

TEST(DiskEntryTest, LinkBelowTellsALinkAnywhereBelowTheRootInOneLook) {
  TempDir dir;
  DiskFileAccess disk;
  const sfs::path root = dir / "root";
  sfs::create_directories(root / "a/b/c");
  put_file(root / "a/b/c/doc.md", "x");
  sfs::create_directory_symlink(root / "a/b", root / "a/via");
  sfs::create_symlink(root / "a/b/c/doc.md", root / "a/b/c/link.md");
  // The root itself reached through a link: only what is below it counts.
  sfs::create_directory_symlink(root, dir / "alias");

  struct Case {
    sfs::path root, path;
    std::optional<bool> linked;
  };
  for (const Case& c : {Case{root, root / "a/b/c/doc.md", false}, Case{root, root / "a/b/c", false},
                        Case{root, root / "a/b/c/missing.md", false}, Case{root, root / "a/via/c/doc.md", true},
                        Case{root, root / "a/b/c/link.md", true}, Case{root, root / "a/via/c/missing.md", true},
                        Case{dir / "alias", dir / "alias/a/b/c/doc.md", false},
                        Case{root, root / "a/gone/deeper/x.md", std::nullopt}, Case{root, dir / "elsewhere", std::nullopt}}) {
    SCOPED_TRACE(c.path.string());
    auto r = disk.link_below(c.root, c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.linked);
  }
}

TEST(DiskEntryTest, RemoveLinkRemovesOnlyLinks) {
  TempDir dir;
  DiskFileAccess disk;
  put_file(dir / "plain.md", "stay");
  sfs::create_directory(dir / "folder");
  sfs::create_symlink(dir / "folder", dir / "to-folder");

  auto r = disk.remove_link(dir / "plain.md");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::Other);
  EXPECT_EQ(r.error().text, "not a link");
  EXPECT_EQ(slurp(dir / "plain.md"), "stay");

  ASSERT_TRUE(disk.remove_link(dir / "to-folder"));
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(dir / "to-folder")));
  EXPECT_TRUE(sfs::is_directory(dir / "folder"));
}

TEST(DiskWriteTest, FoldersAppendsAndRemovals) {
  TempDir dir;
  DiskFileAccess disk;
  ASSERT_TRUE(disk.create_dir_all(dir / "a" / "b" / "c"));
  ASSERT_TRUE(disk.create_dir_all(dir / "a" / "b"));  // existing is fine
  EXPECT_TRUE(sfs::is_directory(dir / "a" / "b" / "c"));
  put_file(dir / "file", "x");
  EXPECT_EQ(disk.create_dir_all(dir / "file" / "sub").error().kind, IoKind::NotADirectory);
  EXPECT_FALSE(disk.create_dir_all(dir / "file"));

  ASSERT_TRUE(disk.append_synced(dir / "log", "one\n"));
  ASSERT_TRUE(disk.append_synced(dir / "log", "two\n"));
  EXPECT_EQ(slurp(dir / "log"), "one\ntwo\n");

  EXPECT_EQ(disk.remove_dir(dir / "a" / "b").error().kind, IoKind::DirectoryNotEmpty);
  ASSERT_TRUE(disk.remove_dir(dir / "a" / "b" / "c"));
  ASSERT_TRUE(disk.remove_file(dir / "log"));
  EXPECT_FALSE(sfs::exists(dir / "log"));
  EXPECT_EQ(disk.remove_file(dir / "log").error().kind, IoKind::NotFound);

  ASSERT_TRUE(disk.sync_dir(dir.path()));
  EXPECT_EQ(disk.sync_dir(dir / "missing").error().kind, IoKind::NotFound);
}

TEST(DiskMoveTest, RenameNoreplaceNeverReplaces) {
  using Move = IoResult<void> (*)(const sfs::path&, const sfs::path&);
  static const DiskFileAccess disk;
  const std::pair<const char*, Move> moves[] = {
      {"renameat2", [](const sfs::path& a, const sfs::path& b) { return disk.rename_noreplace(a, b); }},
      {"link fallback", [](const sfs::path& a, const sfs::path& b) { return posix::rename_by_link(a, b); }},
  };
  for (const auto& [what, move] : moves) {
    SCOPED_TRACE(what);
    TempDir dir;
    put_file(dir / "from", "mine");
    put_file(dir / "taken", "theirs");

    auto r = move(dir / "from", dir / "taken");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::AlreadyExists);
    EXPECT_EQ(slurp(dir / "from"), "mine");
    EXPECT_EQ(slurp(dir / "taken"), "theirs");

    ASSERT_TRUE(move(dir / "from", dir / "free"));
    EXPECT_EQ(slurp(dir / "free"), "mine");
    EXPECT_FALSE(sfs::exists(dir / "from"));
  }
  TempDir dir;
  sfs::create_directory(dir / "folder");
  ASSERT_TRUE(disk.rename_noreplace(dir / "folder", dir / "moved"));
  EXPECT_TRUE(sfs::is_directory(dir / "moved"));
}

TEST(TempNameTest, TheSiblingAppendsTheSuffixAndReadersKnowIt) {
  const std::string one = file_access::temp_sibling("/p/chapter.md").string();
  ASSERT_EQ(one.size(), std::string("/p/chapter.md.0123456789abcdef.zazuv-tmp").size()) << one;
  EXPECT_TRUE(one.starts_with("/p/chapter.md.")) << one;
  EXPECT_TRUE(file_access::is_temp_name(one)) << one;
  EXPECT_NE(one, file_access::temp_sibling("/p/chapter.md").string());
  EXPECT_TRUE(file_access::is_temp_name("chapter.md.zazuv-tmp"));
  EXPECT_FALSE(file_access::is_temp_name("chapter.md"));
  EXPECT_FALSE(file_access::is_temp_name("a.zazuv-tmp.md"));
}

TEST(LossyNameTest, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_TRUE(posix::is_valid_utf8("Catatan ü 日本"));
  EXPECT_FALSE(posix::is_valid_utf8("\xc0\xaf"));  // overlong '/'
  EXPECT_FALSE(posix::is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_EQ(posix::lossy_name("a\xffü"), "a\xEF\xBF\xBDü");
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : sfs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Work that throws while the bytes are flushed on the other thread reaches
// the caller with the target as it was and no descriptor left open; the
// temporary it leaves is no obstacle to the next write.
TEST(DiskWriteWhileTest, WorkThatThrowsLeavesTheTargetAndNoDescriptor) {
  TempDir dir;
  DiskFileAccess disk;
  const sfs::path target = dir / "chapter.md";
  put_file(target, "old");
  const std::size_t before = open_descriptors();
  EXPECT_THROW((void)disk.write_atomic(target, "new", [] { throw std::runtime_error("stopped"); }),
               std::runtime_error);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(slurp(target), "old");
  ASSERT_TRUE(disk.write_atomic(target, "newer", [] {}));
  EXPECT_EQ(slurp(target), "newer");
}

// A lock is had once at a time: a second take waits, then answers busy,
// and has it as soon as the first is let go; the lock file stays open for
// the next take and no take opens more; a lock file removed between takes
// is made anew and locked; a missing folder is NotFound, which the project
// layer takes as the sign to make it.
TEST(DiskLockTest, OneHolderAtATimeAndOneDescriptorAFile) {
  TempDir dir;
  DiskFileAccess disk;
  const sfs::path file = dir / "write.lock";
  ASSERT_TRUE(disk.lock_file(file, std::chrono::milliseconds(0)));
  const std::size_t before = open_descriptors();
  {
    auto first = disk.lock_file(file, std::chrono::milliseconds(0));
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_TRUE(sfs::is_regular_file(file));
    // Another program sees it held (util-linux flock exits 7 then).
    const std::string probe = "flock -n -E 7 '" + file.string() + "' true";
    EXPECT_EQ(WEXITSTATUS(std::system(probe.c_str())), 7);
    const auto start = std::chrono::steady_clock::now();
    auto second = disk.lock_file(file, std::chrono::milliseconds(30));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, IoKind::ResourceBusy);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      first->reset();
    });
    auto third = disk.lock_file(file, std::chrono::seconds(10));
    release.join();
    ASSERT_TRUE(third) << third.error().text;
  }
  EXPECT_EQ(WEXITSTATUS(std::system(("flock -n -E 7 '" + file.string() + "' true").c_str())), 0);
  EXPECT_EQ(open_descriptors(), before);
  sfs::remove(file);
  {
    auto again = disk.lock_file(file, std::chrono::milliseconds(0));
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_TRUE(sfs::is_regular_file(file));
    EXPECT_FALSE(disk.lock_file(file, std::chrono::milliseconds(0)));
  }
  EXPECT_EQ(open_descriptors(), before);
  auto missing = disk.lock_file(dir / "no" / "write.lock", std::chrono::milliseconds(0));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoKind::NotFound);
}

// The work runs on the aside thread while the writer flushes, one work at a
// time: writers at once on several threads, a write inside another's work
// and a child of fork each still write, run their work once and keep
// nothing open; a slow work still ends with the bytes in place.
TEST(DiskWriteWhileTest, WritesAtOnceNestedAndInAChildOfForkEachFlushAndWorkOnce) {
  TempDir dir;
  DiskFileAccess disk;
  const std::size_t before = open_descriptors();
  constexpr int kThreads = 4;
  constexpr int kWrites = 10;
  std::vector<int> runs(kThreads * kWrites, 0);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        const int n = t * kWrites + i;
        const sfs::path target = dir / ("w" + std::to_string(n));
        auto w = disk.write_atomic(target, "text " + std::to_string(n), [&] {
          ++runs[static_cast<std::size_t>(n)];
          if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        });
        if (!w) ++runs[static_cast<std::size_t>(n)];
      }
    });
  }
  for (std::thread& t : writers) t.join();
  for (int n = 0; n < kThreads * kWrites; ++n) {
    EXPECT_EQ(runs[static_cast<std::size_t>(n)], 1) << n;
    EXPECT_EQ(slurp(dir / ("w" + std::to_string(n))), "text " + std::to_string(n));
  }

  // A write in the work of another, whose flush holds the flushing thread.
  bool inner = false;
  ASSERT_TRUE(disk.write_atomic(dir / "outer", "outer", [&] {
    inner = static_cast<bool>(disk.write_atomic(dir / "inner", "inner", [] {}));
  }));
  EXPECT_TRUE(inner);
  EXPECT_EQ(slurp(dir / "outer"), "outer");
  EXPECT_EQ(slurp(dir / "inner"), "inner");
  EXPECT_EQ(open_descriptors(), before);

  // The child has no flushing thread: it flushes on its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int ran = 0;
    for (int i = 0; i < 5; ++i) {
      if (!disk.write_atomic(dir / "child", "child " + std::to_string(i), [&] { ++ran; })) ::_exit(2);
    }
    ::_exit(ran == 5 && slurp(dir / "child") == "child 4" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(disk.write_atomic(dir / "after", "after", [] {}));
  EXPECT_EQ(slurp(dir / "after"), "after");
}

TEST(DiskRenameTest, ReplacesFilesAndLetsGoOfEveryOneReplaced) {
  TempDir dir;
  DiskFileAccess disk;
  const std::size_t before = open_descriptors();
  // More replaced files than wait at once for the closing thread.
  for (int i = 0; i < 600; ++i) {
    const sfs::path target = dir / ("f" + std::to_string(i % 3));
    put_file(dir / "new", std::to_string(i));
    ASSERT_TRUE(disk.rename(dir / "new", target)) << i;
    EXPECT_EQ(slurp(target), std::to_string(i));
  }
  // Something that is not a regular file is replaced without being held,
  // and a FIFO without waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  put_file(dir / "new", "over the fifo");
  ASSERT_TRUE(disk.rename(dir / "new", dir / "fifo"));
  EXPECT_EQ(slurp(dir / "fifo"), "over the fifo");
  // A failed rename keeps nothing open and leaves the target as it was.
  EXPECT_FALSE(disk.rename(dir / "missing", dir / "f0"));
  EXPECT_EQ(slurp(dir / "f0"), "597");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (open_descriptors() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // At most as many: the closing thread may still have been letting go of
  // an earlier test's replaced files when `before` was counted.
  EXPECT_LE(open_descriptors(), before);

  // A child of fork has no closing thread: its renames let go of what they
  // replace at once, and nothing of its parent's holds it up.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::size_t start = open_descriptors();
    for (int i = 0; i < 20; ++i) {
      put_file(dir / "new", "child " + std::to_string(i));
      if (!disk.rename(dir / "new", dir / "f1")) ::_exit(2);
    }
    ::_exit(open_descriptors() == start && slurp(dir / "f1") == "child 19" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zazuv
