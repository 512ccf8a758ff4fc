/*
 * Exercises a project from creation to close on real temporary folders, with a file access that
 * can be told to fail. It covers the periodic worker, reloading the project file, writing
 * statistics, undoing a create that failed, and looking up nodes. Several tests count calls or
 * index generations, because the rule they check is how often something happens and not just its
 * result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/project/lifecycle/project_lifecycle.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using testing::put_file;
using testing::slurp;
namespace fs = std::filesystem;

// Runs the function with stderr redirected and returns what it wrote. GoogleTest allows one such
// capture at a time, so calls must not be nested.
std::string capture(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

TEST(PeriodicWorker, RunsNoStepOnceTheRunningFlagIsClear) {
  // The flag is shared with the worker, so that a step can clear it while the worker runs.
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::atomic<int> steps{0};
  PeriodicWorker worker;
  worker.start(std::chrono::milliseconds(1), running, [&] {
    // The third step clears the flag from inside the worker, so one step too many would show as 4.
    if (++steps == 3) running->store(false);
  });
  // Waits for the third step but gives up after 2000 sleeps, so a worker that never runs fails the
  // test instead of hanging it.
  for (int i = 0; i < 2000 && steps.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // many periods
  EXPECT_EQ(steps.load(), 3);
  worker.stop();
}

TEST(ProjectReload, CommentsAloneChangeNothingAndAFailedReadKeepsTheOldFile) {
  testing::TempDir tmp;
  put_file(tmp / "zazuv.yaml", "id: p\ntitle: Rain\nlabels: [scene]\n");
  auto loaded = project::open(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  ProjectStore& s = loaded->store->store;

  put_file(tmp / "zazuv.yaml", "# my book\nid: p\ntitle: Rain  # working title\n\nlabels: [scene]  # more later\n");
  // The result has three outcomes: false for a good read without changes, true for a change, and
  // an error. Comparing with false accepts only the first, while the EXPECT_FALSE checks further
  // down ask for an error.
  EXPECT_EQ(project::reload_project_file(s), false);
  put_file(tmp / "zazuv.yaml", "id: p\ntitle: Storm\nlabels: [scene]\n");
  EXPECT_EQ(project::reload_project_file(s), true);
  EXPECT_EQ(s.config.title, "Storm");
  put_file(tmp / "zazuv.yaml", "id: [p\n");
  EXPECT_FALSE(project::reload_project_file(s));
  fs::remove(tmp / "zazuv.yaml");
  EXPECT_FALSE(project::reload_project_file(s));
  // Both failures, broken YAML and a missing file, leave the last good title in place.
  EXPECT_EQ(s.config.title, "Storm");
}

TEST(ProjectStats, UnwritableRowsAreKeptByAFlushAndLostWithAWarningOnClose) {
  testing::TempDir tmp;
  auto fa = std::make_shared<testing::FaultFileAccess>();
  auto loaded = project::create_project(fa, tmp / "b", "Book");
  ASSERT_TRUE(loaded);
  OpenProject open = project::make_open_project(std::move(*loaded));
  project::set_device_id(*open.handle, "desk-ab1c");
  const fs::path csv = tmp / "b/.zazuv/stats/desk-ab1c.csv";
  auto pend = [&](const char* doc) {
    // The guard is released when the lambda returns, so the flush that follows can lock the store
    // again.
    StoreGuard s = project::lock_store(*open.handle);
    stats::swap_pending_deltas(s->pending_stats, doc, 3, 9, s->clock->now());
  };

  pend("d1");
  // One hundred failures outlast the five tries of a flush, so no retry can succeed by chance.
  fa->fail_times(testing::FaultOp::WriteFresh, 100, IoError::from_errno(EIO));
  const int before = fa->calls(testing::FaultOp::WriteFresh);
  capture([&] { project::flush_stats(*project::lock_store(*open.handle)); });
  EXPECT_EQ(fa->calls(testing::FaultOp::WriteFresh) - before, 5);  // the first try and four retries
  EXPECT_FALSE(fs::exists(csv));
  fa->clear(testing::FaultOp::WriteFresh);
  // Nothing new was added since the failed flush, so the d1 row can come only from the rows it
  // kept. The pair 3 and 9 appears as `9,3` in the file.
  project::flush_stats(*project::lock_store(*open.handle));
  EXPECT_NE(slurp(csv).find(",d1,9,3\n"), std::string::npos);

  pend("d2");
  fa->fail_times(testing::FaultOp::WriteFresh, 100, IoError::from_errno(EIO));
  // Closing is the last chance to write. The warning counts one row because d1 is already on disk
  // and only d2 is pending.
  const std::string log = capture([&] { project::finish_close(open); });
  EXPECT_NE(log.find("[zazuv] 1 stats rows lost on close\n"), std::string::npos) << log;
  EXPECT_EQ(slurp(csv).find(",d2,"), std::string::npos);
}

// Each step gets a fresh folder and is made to fail, first for a new nested path and then for an
// existing empty folder. Once the fault is cleared, both creates must succeed, which also shows
// that no leftovers block them.
TEST(ProjectCreate, AFailedStepStopsTheCreateAndTakesAwayOnlyWhatItMade) {
  using testing::FaultOp;
  struct Step {
    FaultOp op;
    const char* needle;
  };
  // Every step in its order; a failed file write leaves a torn temporary
  // behind, as a full disk does.
  for (const Step step : {Step{FaultOp::WriteFresh, "zazuv.yaml"}, Step{FaultOp::CreateDirAll, "manuscript"},
                          Step{FaultOp::WriteFresh, "_folder.yaml"}, Step{FaultOp::CreateDirAll, "trash"},
                          Step{FaultOp::WriteFresh, ".gitignore"}, Step{FaultOp::WriteFresh, ".gitattributes"},
                          Step{FaultOp::CreateDirAll, ".zazuv"}, Step{FaultOp::SyncDir, "/empty"}}) {
    SCOPED_TRACE(step.needle);
    testing::TempDir tmp;
    auto fa = std::make_shared<testing::FaultFileAccess>();
    bool tearing = true;
    // Writes straight to disk, past the faulty access, so that the cleanup has a real partial file
    // to remove. The hook stays installed after the fault is cleared, which is why tearing is
    // switched off before the second try.
    fa->before(FaultOp::WriteFresh, [&](const fs::path& p) {
      if (tearing && step.op == FaultOp::WriteFresh && p.string().find(step.needle) != std::string::npos) put_file(p, "torn");
    });
    const int writes_before = fa->calls(FaultOp::WriteFresh);
    fa->fail_matching(step.op, step.needle, IoError::from_errno(ENOSPC));
    // The needle of the sync step is `/empty`, which does not occur in `new/book`, so that create
    // would not fail.
    if (step.op != FaultOp::SyncDir) {
      // A new folder two levels down: both go again.
      EXPECT_FALSE(project::create_project(fa, tmp / "new/book", "Book"));
      EXPECT_FALSE(fs::exists(tmp / "new"));
      // Arms the fault anew for the create into the empty folder.
      fa->fail_matching(step.op, step.needle, IoError::from_errno(ENOSPC));
    }
    // An empty folder that was there stays, empty; what is beside it stays.
    fs::create_directory(tmp / "empty");
    put_file(tmp / "beside.md", "mine");
    EXPECT_FALSE(project::create_project(fa, tmp / "empty", "Book"));
    EXPECT_TRUE(fs::is_directory(tmp / "empty"));
    EXPECT_TRUE(fs::is_empty(tmp / "empty"));
    EXPECT_EQ(slurp(tmp / "beside.md"), "mine");
    // The project file is the first file written. Two failed creates therefore make exactly two
    // write calls; more would mean that a create went on after its failure.
    if (step.op == FaultOp::WriteFresh && std::string_view(step.needle) == "zazuv.yaml") {
      EXPECT_EQ(fa->calls(FaultOp::WriteFresh) - writes_before, 2);  // nothing after the first failure
    }
    // A second try succeeds where the first failed.
    fa->clear(step.op);
    tearing = false;
    auto made = project::create_project(fa, tmp / "new/book", "Book");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(fs::is_directory(tmp / "new/book/.zazuv"));
    EXPECT_TRUE(project::create_project(fa, tmp / "empty", "Book"));
  }
}

// index_generation serves as the count of rescans. b.md is added after the open, so the index does
// not know it until a rescan runs.
TEST(ProjectFindNode, RescansAStaleStoreOnlyForAnIdItDoesNotKnow) {
  testing::TempDir tmp;
  put_file(tmp / "zazuv.yaml", "id: p\n");
  put_file(tmp / "manuscript/a.md", "---\nid: a0000001\n---\n");
  auto loaded = project::open(tmp.path());
  ASSERT_TRUE(loaded);
  ProjectStore& s = loaded->store->store;
  put_file(tmp / "manuscript/b.md", "---\nid: b0000001\n---\n");

  EXPECT_EQ(project::find_node(s, "b0000001").error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(s.index_generation, 0u);  // not stale: the index is trusted
  s.stale = true;
  EXPECT_TRUE(project::find_node(s, "a0000001"));
  EXPECT_EQ(s.index_generation, 0u);  // a known id needs no rescan
  // Stale and unknown together trigger the rescan, which finds b.md, raises the generation to 1
  // and clears the stale mark.
  auto b = project::find_node(s, "b0000001");
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ((*b)->path, "manuscript/b.md");
  EXPECT_EQ(s.index_generation, 1u);
  EXPECT_FALSE(s.stale);
  // The store is fresh again, so an unknown id fails at once without another rescan.
  EXPECT_EQ(project::find_node(s, "nobody01").error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(s.index_generation, 1u);
}

}  // namespace
}  // namespace zazuv
