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

WatchBatch created(const fs::path& path) { return WatchBatch{{WatchEvent{WatchEventKind::Create, {path}}}, {}}; }

// Counts its own end, so a test sees when the open project lets it go.
struct FlagWatcher final : Watcher {
  explicit FlagWatcher(std::shared_ptr<std::atomic<bool>> f) : released(std::move(f)) {}
  ~FlagWatcher() override { released->store(true); }
  std::shared_ptr<std::atomic<bool>> released;
};

struct Recorder {
  std::mutex m;
  std::vector<ProjectEvent> seen;
  EventSink sink() {
    return std::make_shared<const std::function<void(const ProjectEvent&)>>([this](const ProjectEvent& e) {
      std::lock_guard l(m);
      seen.push_back(e);
    });
  }
  std::size_t count() {
    std::lock_guard l(m);
    return seen.size();
  }
};

TEST(ProjectClose, StopWatchingReleasesTheWatcherAndSilencesItsCallback) {
  testing::TempDir tmp;
  auto fa = std::make_shared<testing::FaultFileAccess>();
  WatchCallback held;
  auto released = std::make_shared<std::atomic<bool>>(false);
  fa->watch_with([&](const fs::path&, WatchCallback cb) -> IoResult<WatchHandle> {
    held = std::move(cb);
    return WatchHandle(std::make_unique<FlagWatcher>(released));
  });
  auto loaded = project::create_project(fa, tmp / "b", "Book");
  ASSERT_TRUE(loaded) << loaded.error().message();
  OpenProject open = project::make_open_project(std::move(*loaded));
  Recorder events;
  project::connect_events(open, events.sink());
  ASSERT_TRUE(held);

  put_file(tmp / "b/manuscript/One.md", "---\nid: one00001\n---\none\n");
  held(created(tmp / "b/manuscript/One.md"));
  EXPECT_EQ(events.count(), 1u);

  project::stop_watching(open);
  EXPECT_TRUE(released->load());
  EXPECT_FALSE(open.watcher.has_value());
  EXPECT_FALSE(open.running->load());
  EXPECT_FALSE(project::lock_store(*open.handle)->open);
  // A batch the watcher had already picked up when it was let go does nothing.
  put_file(tmp / "b/manuscript/Two.md", "---\nid: two00001\n---\ntwo\n");
  held(created(tmp / "b/manuscript/Two.md"));
  EXPECT_EQ(events.count(), 1u);
  EXPECT_FALSE(project::lock_store(*open.handle)->index.entries.contains("two00001"));
  project::finish_close(open);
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
