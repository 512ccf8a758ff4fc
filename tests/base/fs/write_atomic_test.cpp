// The composite operations: atomic replacement, leftovers, busy retries,
// and what a killed writer leaves behind.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/fs/disk_file_access.hpp"
#include "base/fs/target_locks.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

namespace sfs = std::filesystem;
using testing::FaultFileAccess;
using testing::FaultOp;
using testing::put_file;
using testing::slurp;
using testing::TempDir;
using namespace std::chrono_literals;

// Spellings of one target share its lock: the text it is chosen by is the
// lexically normal form, taken as it is where the path already has it.
TEST(WriteAtomicTest, ATargetsLockFollowsItsNormalForm) {
  for (const char* p : {"/tmp/book/a.md", "/tmp//book/a.md", "/tmp/./book/a.md", "/tmp/x/../book/a.md", "//tmp/a", "/",
                        "a/b/", "a//", "./a", "a/.", "a/..", "..", ".", "a/.b/..c", "/tmp/book/"}) {
    EXPECT_EQ(file_access::normal_text(p), sfs::path(p).lexically_normal().native()) << p;
  }
  EXPECT_EQ(&file_access::target_lock("/tmp//book/./a.md"), &file_access::target_lock("/tmp/book/a.md"));
}

TEST(WriteAtomicTest, ReplacesTheTargetAndClearsALeftoverTemp) {
  TempDir dir;
  DiskFileAccess disk;
  const sfs::path target = dir / "chapter.md";
  put_file(target, "old");
  put_file(dir / "chapter.md.zazuv-tmp", "leftover of a failed write");

  ASSERT_TRUE(disk.write_atomic(target, "new text"));
  EXPECT_EQ(slurp(target), "new text");
  EXPECT_FALSE(sfs::exists(dir / "chapter.md.zazuv-tmp"));

  ASSERT_TRUE(disk.write_text_atomic(dir / "fresh.md", "made"));
  EXPECT_EQ(slurp(dir / "fresh.md"), "made");
}

TEST(WriteAtomicTest, RefusesATempSiblingThatIsAFolderOrALink) {
  for (const bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "link" : "folder");
    TempDir dir;
    DiskFileAccess disk;
    const sfs::path target = dir / "a.md";
    const sfs::path tmp = dir / "a.md.zazuv-tmp";
    put_file(target, "kept");
    put_file(dir / "elsewhere" / "inside.txt", "untouched");
    if (as_link) {
      sfs::create_symlink(dir / "elsewhere" / "inside.txt", tmp);
    } else {
      sfs::create_directory(tmp);
      put_file(tmp / "inside.txt", "untouched");
    }

    auto r = disk.write_atomic(target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(r.error().text(), tmp.string());
    EXPECT_EQ(r.error().io().kind, IoKind::Other);
    EXPECT_EQ(r.error().io().text, "refusing a non-regular tmp file");
    EXPECT_EQ(slurp(target), "kept");
    if (as_link) {
      EXPECT_TRUE(sfs::is_symlink(tmp));
      EXPECT_EQ(slurp(dir / "elsewhere" / "inside.txt"), "untouched");
    } else {
      EXPECT_TRUE(sfs::is_directory(tmp));
      EXPECT_EQ(slurp(tmp / "inside.txt"), "untouched");
    }
  }
}

TEST(WriteAtomicTest, AFailedTempWriteIsAnIoErrorAtTheTempPath) {
  TempDir dir;
  FaultFileAccess fa;
  const sfs::path target = dir / "a.md";
  put_file(target, "kept");
  fa.fail_times(FaultOp::WriteFresh, 1, IoError::from_errno(ENOSPC));

  auto r = fa.write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(r.error().text(), (dir / "a.md.zazuv-tmp").string());
  EXPECT_EQ(r.error().io().kind, IoKind::StorageFull);
  EXPECT_EQ(slurp(target), "kept");
  EXPECT_EQ(fa.calls(FaultOp::Rename), 0);
}

// The work handed to a write runs once, while the complete new bytes wait
// beside a target that still holds the old ones; a temporary that could not
// be written runs no work and replaces nothing. Both on the disk itself and
// in the plain form a test double inherits.
TEST(WriteAtomicTest, WorkDuringTheFlushSeesTheNewBytesBesideTheOldTarget) {
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain form" : "disk");
    TempDir dir;
    const std::shared_ptr<const FileAccess> files =
        plain ? std::shared_ptr<const FileAccess>(std::make_shared<FaultFileAccess>())
              : std::make_shared<DiskFileAccess>();
    const sfs::path target = dir / "chapter.md";
    const sfs::path tmp = dir / "chapter.md.zazuv-tmp";
    put_file(target, "old");

    int runs = 0;
    std::string seen_tmp;
    std::string seen_target;
    ASSERT_TRUE(files->write_atomic(target, "new text", [&] {
      ++runs;
      seen_tmp = slurp(tmp);
      seen_target = slurp(target);
    }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen_tmp, "new text");
    EXPECT_EQ(seen_target, "old");
    EXPECT_EQ(slurp(target), "new text");
    EXPECT_FALSE(sfs::exists(tmp));

    sfs::create_directory(tmp);
    runs = 0;
    auto refused = files->write_atomic(target, "newer", [&] { ++runs; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().io().text, "refusing a non-regular tmp file");
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(slurp(target), "new text");
  }
}

TEST(WriteAtomicTest, AnotherRenameErrorFailsAtOnceAndRemovesTheTemp) {
  TempDir dir;
  FaultFileAccess fa;
  const sfs::path target = dir / "a.md";
  put_file(target, "kept");
  fa.fail_times(FaultOp::Rename, 1, IoError::from_errno(EACCES));

  auto r = fa.write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(r.error().text(), (dir / "a.md.zazuv-tmp").string());  // the rename's source
  EXPECT_EQ(fa.calls(FaultOp::Rename), 1);
  EXPECT_EQ(slurp(target), "kept");
  EXPECT_FALSE(sfs::exists(dir / "a.md.zazuv-tmp"));
}

TEST(WriteAtomicTest, AFolderFlushFailureIsReportedAtTheParentWithTheContentInPlace) {
  TempDir dir;
  FaultFileAccess fa;
  const sfs::path target = dir / "a.md";
  fa.fail_times(FaultOp::SyncDir, 1, IoError::from_errno(EIO));

  auto r = fa.write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(r.error().text(), dir.path().string());
  EXPECT_EQ(slurp(target), "new");
}

TEST(WriteAtomicTest, ATargetBusyForAShortWhileIsReplacedAfterWaiting) {
  for (const IoError& held : {testing::busy_error(), testing::sharing_violation()}) {
    SCOPED_TRACE(held.text);
    TempDir dir;
    FaultFileAccess fa;
    const sfs::path target = dir / "a.md";
    put_file(target, "old");
    fa.fail_for(FaultOp::Rename, 200ms, held);

    ASSERT_TRUE(fa.write_atomic(target, "new"));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_GE(fa.calls(FaultOp::Rename), 2);
    EXPECT_LE(fa.calls(FaultOp::Rename), 5);
    EXPECT_FALSE(sfs::exists(dir / "a.md.zazuv-tmp"));
  }
}

TEST(WriteAtomicTest, ATargetBusyPastTheLastWaitIsBusyNamingTheTarget) {
  for (const IoError& held :
       {testing::busy_error(), IoError::from_errno(ETXTBSY), testing::sharing_violation(),
        IoError::held(kHoldAccessDenied, "access denied"), IoError::held(kHoldLockViolation, "lock")}) {
    SCOPED_TRACE(held.text);
    TempDir dir;
    FaultFileAccess fa;
    const sfs::path target = dir / "a.md";
    put_file(target, "old");
    fa.fail_times(FaultOp::Rename, 100, held);

    const auto start = std::chrono::steady_clock::now();
    auto r = fa.write_atomic(target, "new");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::Busy(target.string()));
    EXPECT_EQ(fa.calls(FaultOp::Rename), 5);
    EXPECT_GE(waited, 500ms);  // the four waits were taken
    EXPECT_EQ(slurp(target), "old");
    EXPECT_FALSE(sfs::exists(dir / "a.md.zazuv-tmp"));
  }
}

TEST(RenameRetryingTest, AContinueTestThatSaysNoMovesNothing) {
  TempDir dir;
  FaultFileAccess fa;
  put_file(dir / "from", "x");

  auto r = fa.rename_retrying(dir / "from", dir / "to", [] { return false; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(fa.calls(FaultOp::Rename), 0);
  EXPECT_TRUE(sfs::exists(dir / "from"));
  EXPECT_FALSE(sfs::exists(dir / "to"));
}

TEST(RenameRetryingTest, TheContinueTestIsAskedBeforeEveryTry) {
  TempDir dir;
  FaultFileAccess fa;
  put_file(dir / "from", "x");
  fa.fail_times(FaultOp::Rename, 100, testing::busy_error());
  int asked = 0;

  auto r = fa.rename_retrying(dir / "from", dir / "to", [&] { return ++asked <= 2; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(fa.calls(FaultOp::Rename), 2);
  EXPECT_TRUE(sfs::exists(dir / "from"));
}

TEST(RenameRetryingTest, MovesAndReplaces) {
  TempDir dir;
  DiskFileAccess disk;
  put_file(dir / "from", "new");
  put_file(dir / "to", "old");
  auto r = disk.rename_retrying(dir / "from", dir / "to", [] { return true; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(slurp(dir / "to"), "new");
  EXPECT_TRUE(disk.rename_with_retry(dir / "to", dir / "again"));
  EXPECT_EQ(slurp(dir / "again"), "new");
}

// Two writers of one target share its temporary name. Each must still get
// its own whole content in place, never a removed or half-written temp.
TEST(WriteAtomicTest, ConcurrentWritersOfOneTargetNeverBreakEachOther) {
  TempDir dir;
  DiskFileAccess disk;
  const sfs::path target = dir / "shared.md";
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 40; ++i) {
      if (!disk.write_atomic(target, content)) ++failures;
    }
  };
  std::thread t1(writer, std::cref(a));
  std::thread t2(writer, std::cref(b));
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string now = slurp(target);
  EXPECT_TRUE(now == a || now == b);
  EXPECT_FALSE(sfs::exists(dir / "shared.md.zazuv-tmp"));
}

// A writer killed at any moment leaves the target wholly old or wholly new.
TEST(WriteAtomicTest, AKilledWriterNeverLeavesAMixedTarget) {
  TempDir dir;
  DiskFileAccess disk;
  const sfs::path target = dir / "book.md";
  const std::string a(4 << 20, 'A');
  const std::string b(4 << 20, 'B');
  ASSERT_TRUE(disk.write_atomic(target, a));
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pause_ms(0, 40);

  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::string before = slurp(target);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const bool start_with_a = before != a;
      for (std::uint64_t i = 0;; ++i) {
        if (!disk.write_atomic(target, ((i % 2 == 0) == start_with_a) ? a : b)) ::_exit(3);
      }
    }
    // Wait until the child has replaced the target at least once, so the
    // kill lands while it is busy writing.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool replaced = false;
    while (!replaced && std::chrono::steady_clock::now() < deadline) {
      replaced = slurp(target) != before;
      if (!replaced) std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

    ASSERT_TRUE(replaced) << "the writer never replaced the target";
    const std::string after = slurp(target);
    EXPECT_TRUE(after == a || after == b) << "mixed or partial target of " << after.size() << " bytes";
  }
}

TEST(WriteAtomicBatchTest, EachFolderFlushAnswersTheFilesOfThatFolderOnly) {
  // Few files in few folders, flushed one by one, and many in many, which
  // the disk flushes with their file system and side by side.
  for (const auto [folders, per_folder] : {std::pair{2, 2}, std::pair{10, 7}}) {
    SCOPED_TRACE(folders);
    TempDir dir;
    std::vector<std::pair<sfs::path, std::string>> files;
    for (int i = 0; i < folders; ++i) {
      const std::string folder = std::string("sub-") + static_cast<char>('a' + i);
      sfs::create_directories(dir / folder);
      for (int k = 0; k < per_folder; ++k) {
        files.emplace_back(dir / folder / ("d" + std::to_string(k) + ".md"), folder + std::to_string(k));
      }
    }
    std::vector<std::pair<sfs::path, std::string_view>> writes(files.begin(), files.end());

    DiskFileAccess disk;
    for (const Result<void>& r : disk.write_atomic_batch(writes)) EXPECT_TRUE(r) << r.error().message();
    for (const auto& [path, bytes] : files) {
      EXPECT_EQ(slurp(path), bytes);
      EXPECT_FALSE(sfs::exists(file_access::temp_sibling(path)));
    }

    FaultFileAccess fa;
    fa.fail_matching(FaultOp::SyncDir, "/sub-b", IoError::from_errno(EIO));
    const std::vector<Result<void>> results = fa.write_atomic_batch(writes);
    ASSERT_EQ(results.size(), writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const sfs::path parent = writes[i].first.parent_path();
      if (parent.filename() == "sub-b") {
        ASSERT_FALSE(results[i]);
        EXPECT_EQ(results[i].error().text(), parent.string());
      } else {
        EXPECT_TRUE(results[i]) << results[i].error().message();
      }
      EXPECT_EQ(slurp(writes[i].first), files[i].second);
      EXPECT_FALSE(sfs::exists(file_access::temp_sibling(writes[i].first)));
    }
  }
}

TEST(DiskSyncDirsTest, AnswersEveryFolderWhateverTheirNumber) {
  TempDir dir;
  DiskFileAccess disk;
  std::vector<sfs::path> folders;
  for (int i = 0; i < 8; ++i) {
    folders.push_back(dir / ("f" + std::to_string(i)));
    sfs::create_directories(folders.back());
  }
  for (const std::size_t n : {std::size_t{1}, std::size_t{3}, folders.size()}) {
    SCOPED_TRACE(n);
    const std::vector<sfs::path> some(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<IoResult<void>> answers = disk.sync_dirs(some);
    ASSERT_EQ(answers.size(), n);
    for (const IoResult<void>& a : answers) EXPECT_TRUE(a);
  }
  // A path the system calls cannot take is answered on its own.
  std::vector<sfs::path> with_nul = folders;
  with_nul[2] = sfs::path(std::string("bad\0name", 8));
  const std::vector<IoResult<void>> answers = disk.sync_dirs(with_nul);
  ASSERT_EQ(answers.size(), with_nul.size());
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(static_cast<bool>(answers[i]), i != 2) << i;
  EXPECT_EQ(answers[2].error().kind, IoKind::InvalidInput);
}

}  // namespace
}  // namespace zazuv
