// The version lock as another program meets it: a checkpoint waits while
// another holds it, is answered busy when it is never let go, and goes on
// where the file system keeps no locks. The file lock is the same one a
// second process takes; another program's hold is played by a take of the
// same file in this process, which the file access makes wait alike.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/fs/disk_file_access.hpp"
#include "core/history/repo/pack.hpp"
#include "core/history/service/history_fixture.hpp"
#include "core/history/service/restore.hpp"
#include "core/history/service/version_lock.hpp"
#include "support/fault_file_access.hpp"

namespace zazuv {
namespace {

using namespace std::chrono_literals;
using testing::HistoryProject;
using testing::put_file;

LockHandle held_by_another_program(const HistoryProject& p) {
  std::filesystem::create_directories(p.root() / ".zazuv/local");
  auto held = DiskFileAccess().lock_file(p.root() / history::kVersionLockFile, 0ms);
  EXPECT_TRUE(held) << held.error().text;
  return held ? std::move(*held) : nullptr;
}

std::string commit_count(HistoryProject& p) { return p.git_out("rev-list --count HEAD"); }

TEST(VersionLock, ACheckpointWaitsForAnotherProgramsVersionAndThenRecords) {
  HistoryProject p;
  ASSERT_TRUE(p.checkpoint());
  put_file(p.root() / "research/a.txt", "a\n");
  LockHandle other = held_by_another_program(p);
  const std::string before = commit_count(p);
  std::string while_held;
  // The other program finishes its version a while later; until then this
  // one has recorded nothing.
  std::thread other_program([&] {
    std::this_thread::sleep_for(300ms);
    while_held = commit_count(p);
    other.reset();
  });
  auto made = history::make_checkpoint(p.handle(), CheckpointReason::manual);
  other_program.join();
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(*made);
  EXPECT_EQ(while_held, before);
  EXPECT_EQ(p.git_out("show --format= --name-only HEAD"), "research/a.txt\n");
}

TEST(VersionLock, AProgramThatNeverLetsGoIsAnsweredBusyAndNothingIsRecorded) {
  HistoryProject p(false);
  history::HistoryOptions options = testing::quiet_options(p.dir / "repos", p.clock);
  options.version_lock_wait = 200ms;
  history::open_history(p.handle(), options);
  ASSERT_TRUE(p.checkpoint());
  put_file(p.root() / "research/a.txt", "a\n");
  const std::string before = commit_count(p);
  {
    LockHandle other = held_by_another_program(p);
    auto made = history::make_checkpoint(p.handle(), CheckpointReason::manual);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), CoreError::Kind::Busy);
    const std::string git_dir = history::require_history(p.handle()).value()->git_dir.string();
    EXPECT_EQ(made.error().message(), "file is busy (held by another program): " + git_dir);
    EXPECT_EQ(commit_count(p), before);
    // A snapshot and a restore wait for it alike.
    EXPECT_EQ(history::make_snapshot(p.handle(), "Kept").error().kind(), CoreError::Kind::Busy);
  }
  auto made = history::make_checkpoint(p.handle(), CheckpointReason::manual);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(*made);
}

TEST(VersionLock, WhereTheFileSystemKeepsNoLocksVersionsGoOnWithOneWarning) {
  testing::TempDir dir;
  auto fa = std::make_shared<testing::FaultFileAccess>();
  fa->fail_matching(testing::FaultOp::LockFile, "history.lock", IoError::make(IoKind::Unsupported, "no locks here"),
                    0, 100);
  auto made = project::create_project(fa, dir / "book", "Book");
  ASSERT_TRUE(made) << made.error().message();
  made->handle->running->store(true);
  auto clock = std::make_shared<testing::StepClock>();
  history::open_history(*made->handle, testing::quiet_options(dir / "repos", clock));
  ::testing::internal::CaptureStderr();
  put_file(dir / "book/research/a.txt", "a\n");
  ASSERT_TRUE(history::make_checkpoint(*made->handle, CheckpointReason::manual).value());
  put_file(dir / "book/research/b.txt", "b\n");
  ASSERT_TRUE(history::make_checkpoint(*made->handle, CheckpointReason::manual).value());
  const std::string warned = ::testing::internal::GetCapturedStderr();
  const std::string warning = "versions are not guarded against other programs in this project: no locks here";
  ASSERT_NE(warned.find(warning), std::string::npos) << warned;
  EXPECT_EQ(warned.find(warning), warned.rfind(warning)) << warned;
}

TEST(VersionLock, PackingTheStoreWaitsForAnotherProgramsVersion) {
  HistoryProject p(false);
  history::HistoryOptions options = testing::quiet_options(p.dir / "repos", p.clock);
  options.version_lock_wait = 200ms;
  history::open_history(p.handle(), options);
  for (std::size_t i = 0; i < history::kPackCountThreshold; ++i) {
    put_file(p.root() / "research/notes" / ("n" + std::to_string(i) + ".txt"), "Note " + std::to_string(i) + "\n");
  }
  ASSERT_TRUE(p.checkpoint());
  auto loose = [&] {
    std::unique_lock lock = history::lock_history(p.handle());
    return history::list_loose_objects(*history::require_history(p.handle()).value()).value().objects.size();
  };
  const std::size_t before = loose();
  ASSERT_GE(before, history::kPackCountThreshold);
  {
    // While another program writes its version, nothing is set aside.
    LockHandle other = held_by_another_program(p);
    history::maintain_store(p.handle());
    EXPECT_EQ(loose(), before);
  }
  history::maintain_store(p.handle());
  EXPECT_EQ(loose(), 0u);
  EXPECT_EQ(p.git_out("fsck --strict"), "");
}

}  // namespace
}  // namespace zazuv
