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

std::string capture(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

TEST(PeriodicWorker, RunsNoStepOnceTheRunningFlagIsClear) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::atomic<int> steps{0};
  PeriodicWorker worker;
  worker.start(std::chrono::milliseconds(1), running, [&] {
    if (++steps == 3) running->store(false);
  });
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
  EXPECT_EQ(project::reload_project_file(s), false);
  put_file(tmp / "zazuv.yaml", "id: p\ntitle: Storm\nlabels: [scene]\n");
  EXPECT_EQ(project::reload_project_file(s), true);
  EXPECT_EQ(s.config.title, "Storm");
  put_file(tmp / "zazuv.yaml", "id: [p\n");
  EXPECT_FALSE(project::reload_project_file(s));
  fs::remove(tmp / "zazuv.yaml");
  EXPECT_FALSE(project::reload_project_file(s));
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
    StoreGuard s = project::lock_store(*open.handle);
    stats::swap_pending_deltas(s->pending_stats, doc, 3, 9, s->clock->now());
  };

  pend("d1");
  fa->fail_times(testing::FaultOp::WriteFresh, 100, IoError::from_errno(EIO));
  const int before = fa->calls(testing::FaultOp::WriteFresh);
  capture([&] { project::flush_stats(*project::lock_store(*open.handle)); });
  EXPECT_EQ(fa->calls(testing::FaultOp::WriteFresh) - before, 5);  // the first try and four retries
  EXPECT_FALSE(fs::exists(csv));
  fa->clear(testing::FaultOp::WriteFresh);
  project::flush_stats(*project::lock_store(*open.handle));
  EXPECT_NE(slurp(csv).find(",d1,9,3\n"), std::string::npos);

  pend("d2");
  fa->fail_times(testing::FaultOp::WriteFresh, 100, IoError::from_errno(EIO));
  const std::string log = capture([&] { project::finish_close(open); });
  EXPECT_NE(log.find("[zazuv] 1 stats rows lost on close\n"), std::string::npos) << log;
  EXPECT_EQ(slurp(csv).find(",d2,"), std::string::npos);
}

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
  auto b = project::find_node(s, "b0000001");
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ((*b)->path, "manuscript/b.md");
  EXPECT_EQ(s.index_generation, 1u);
  EXPECT_FALSE(s.stale);
  EXPECT_EQ(project::find_node(s, "nobody01").error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(s.index_generation, 1u);
}

}  // namespace
}  // namespace zazuv
