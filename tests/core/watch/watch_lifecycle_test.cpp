/*
 * Follows an open project from the start of its folder watch to its close. Two tests keep the
 * callback that the project hands to a substitute file access and deliver batches by hand, so
 * results can be checked as soon as the call returns. Another waits on a watcher it does not
 * control, and the last looks only at which folders get watched. Each test creates or opens a
 * project, wraps it with make_open_project, connects a sink and the change handler, and ends with
 * finish_close. The store is reached through lock_store while the project is live.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/stats/pending_stats.hpp"
#include "core/watch/handle_changes.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using testing::put_file;
using testing::slurp;
namespace fs = std::filesystem;

WatchBatch created(const fs::path& path) { return WatchBatch{{WatchEvent{WatchEventKind::Create, {path}}}, {}}; }

// Counts its own end, so a test sees when the open project lets it go.
struct FlagWatcher final : Watcher {
  // The flag is shared with the test because it must outlive the watcher: it is set in the
  // destructor and read afterwards.
  explicit FlagWatcher(std::shared_ptr<std::atomic<bool>> f) : released(std::move(f)) {}
  ~FlagWatcher() override { released->store(true); }
  std::shared_ptr<std::atomic<bool>> released;
};

// The sink captures this object by pointer, so a Recorder must stay in place until the project
// makes no more calls. The tests close the project before their Recorder leaves scope.
struct Recorder {
  std::mutex m;
  std::vector<ProjectEvent> seen;
  EventSink sink() {
    return std::make_shared<const std::function<void(const ProjectEvent&)>>([this](const ProjectEvent& e) {
      std::lock_guard l(m);
      seen.push_back(e);
    });
  }
  // Takes the same mutex as the sink, because an event may be appended from another thread while
  // the test counts.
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
    // Keeping the callback outside the watcher lets the test call it even after the watcher is
    // destroyed, which the late batch below depends on.
    held = std::move(cb);
    return WatchHandle(std::make_unique<FlagWatcher>(released));
  });
  auto loaded = project::create_project(fa, tmp / "b", "Book");
  ASSERT_TRUE(loaded) << loaded.error().message();
  OpenProject open = project::make_open_project(std::move(*loaded));
  Recorder events;
  project::connect_events(open, events.sink(), watch::handle_changes);
  ASSERT_TRUE(held);

  put_file(tmp / "b/manuscript/One.md", "---\nid: one00001\n---\none\n");
  // No wait follows, so the handler has to finish on the calling thread: one created document
  // gives exactly one event by the time this returns.
  held(created(tmp / "b/manuscript/One.md"));
  EXPECT_EQ(events.count(), 1u);

  // Stopping is more than dropping the watcher: the running flag goes down and the store is marked
  // closed, and the four checks below cover each effect.
  project::stop_watching(open);
  EXPECT_TRUE(released->load());
  EXPECT_FALSE(open.watcher.has_value());
  EXPECT_FALSE(open.running->load());
  // The guard is a temporary that ends with this statement, so the store is free again before the
  // late batch is delivered.
  EXPECT_FALSE(project::lock_store(*open.handle)->open);
  // A batch the watcher had already picked up when it was let go does nothing.
  put_file(tmp / "b/manuscript/Two.md", "---\nid: two00001\n---\ntwo\n");
  held(created(tmp / "b/manuscript/Two.md"));
  EXPECT_EQ(events.count(), 1u);
  // Two.md is really on disk, so its absence from the index shows that the batch was ignored, not
  // that there was nothing to find.
  EXPECT_FALSE(project::lock_store(*open.handle)->index.entries.contains("two00001"));
  project::finish_close(open);
}

TEST(ProjectClose, ConnectsWatchesAndClosesWritingPendingRows) {
  testing::TempDir tmp;
  auto loaded = project::create(tmp / "b", "Book");
  ASSERT_TRUE(loaded);
  OpenProject open = project::make_open_project(std::move(*loaded));
  // The device id becomes the name of the statistics file, desk-ab1c.csv, that the last check
  // reads.
  project::set_device_id(*open.handle, "desk-ab1c");
  std::mutex m;
  std::vector<ProjectEvent> seen;
  project::connect_events(open,
                          std::make_shared<const std::function<void(const ProjectEvent&)>>(
                              [&](const ProjectEvent& e) { std::lock_guard l(m); seen.push_back(e); }),
                          watch::handle_changes);
  EXPECT_TRUE(open.watcher.has_value());
  {
    // The guard lives in its own block so that the store is unlocked before the file is written
    // and the wait begins; the rescan has to change the index of this same store.
    StoreGuard s = project::lock_store(*open.handle);
    // The row stays pending in memory here. Its numbers 3 and 9 are expected in the file in the
    // other order, as 9,3, once the project closes.
    stats::swap_pending_deltas(s->pending_stats, "d1", 3, 9, s->clock->now());
  }
  // An outside document arrives: the watcher rescans and reports it.
  put_file(tmp / "b/manuscript/New.md", "---\nid: new00001\n---\nhello there\n");
  // Polls up to 100 times with 50 ms between, so about five seconds at most, and leaves at the
  // first event.
  for (int i = 0; i < 100; ++i) {
    {
      // The lock ends before the sleep; holding it while sleeping would keep the sink from
      // appending the event awaited here.
      std::lock_guard l(m);
      if (!seen.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  {
    std::lock_guard l(m);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().kind, ProjectEvent::Kind::ExternalChange);
    EXPECT_EQ(std::get<DocChangeRow>(seen.back().payload).kind, DocChangeRow::Kind::tree_changed);
  }
  EXPECT_TRUE(project::lock_store(*open.handle)->index.entries.contains("new00001"));
  project::finish_close(open);
  EXPECT_FALSE(open.running->load());
  EXPECT_FALSE(open.store->store.open);
  // The match starts at a comma and ends at the newline, so it leaves the row's leading column
  // open but fixes everything from d1 to the end of the line.
  EXPECT_NE(slurp(tmp / "b/.zazuv/stats/desk-ab1c.csv").find(",d1,9,3\n"), std::string::npos);
}

// A document another program rewrites after the load read it and before the
// project is connected: the watcher started before the load holds the news,
// and the open project hears it once released, before later batches.
TEST(ProjectOpen, AChangeMadeWhileTheProjectLoadsReachesItAfterRelease) {
  testing::TempDir tmp;
  auto fa = std::make_shared<testing::FaultFileAccess>();
  WatchCallback held_cb;
  fa->watch_with([&](const fs::path&, WatchCallback cb) -> IoResult<WatchHandle> {
    held_cb = std::move(cb);
    return WatchHandle(std::make_unique<FlagWatcher>(std::make_shared<std::atomic<bool>>(false)));
  });
  {
    // The block drops the created project at its end, so the later open reads the folder afresh.
    auto made = project::create_project(fa, tmp / "b", "Book");
    ASSERT_TRUE(made) << made.error().message();
  }
  const fs::path one = tmp / "b/manuscript/One.md";
  put_file(one, "---\nid: one00001\n---\nas loaded\n");
  const fs::path root = project::project_root_for(tmp / "b");
  // Has to come before open_with: a change made during the load can only be caught if the watch is
  // already running.
  auto held = project::hold_watch(fa, root);
  ASSERT_TRUE(held);
  ASSERT_TRUE(held_cb);

  auto loaded = project::open_with(fa, tmp / "b");
  ASSERT_TRUE(loaded) << loaded.error().message();
  put_file(one, "---\nid: one00001\n---\nwritten meanwhile\n");
  // No project is connected yet, so this batch can only be stored by the held watch.
  held_cb(WatchBatch{{WatchEvent{WatchEventKind::Modify, {one}}}, {}});

  OpenProject open = project::make_open_project(std::move(*loaded));
  Recorder events;
  project::connect_events(open, events.sink(), watch::handle_changes, std::move(held));
  EXPECT_EQ(events.count(), 0u);  // held until the history has looked at the folder
  // Connecting alone must not apply the held batch: the index still has the body from the load
  // although the file already differs.
  EXPECT_EQ(project::lock_store(*open.handle)->index.entries.at("one00001").doc()->body, "as loaded\n");

  project::release_held_batches(open);
  // More than one event is allowed, but the first must be the held change. The assertion also
  // guards the access to seen[0] below.
  ASSERT_GE(events.count(), 1u);
  EXPECT_EQ(events.seen[0].kind, ProjectEvent::Kind::ExternalChange);
  EXPECT_EQ(std::get<DocChangeRow>(events.seen[0].payload), (DocChangeRow{DocChangeRow::Kind::changed, "one00001",
      project::lock_store(*open.handle)->index.entries.at("one00001").doc()->hash}));
  EXPECT_EQ(project::lock_store(*open.handle)->index.entries.at("one00001").doc()->body, "written meanwhile\n");
  // From now on each batch goes straight to the open project.
  const std::size_t before = events.count();
  put_file(tmp / "b/manuscript/Two.md", "---\nid: two00001\n---\ntwo\n");
  held_cb(created(tmp / "b/manuscript/Two.md"));
  EXPECT_GT(events.count(), before);
  EXPECT_TRUE(project::lock_store(*open.handle)->index.entries.contains("two00001"));
  project::finish_close(open);
}

// A watcher held for another folder is let go, and the project's own started.
TEST(ProjectOpen, AWatcherHeldForAnotherFolderIsNotTaken) {
  testing::TempDir tmp;
  auto fa = std::make_shared<testing::FaultFileAccess>();
  std::vector<fs::path> watched;
  auto released = std::make_shared<std::atomic<bool>>(false);
  fa->watch_with([&](const fs::path& folder, WatchCallback) -> IoResult<WatchHandle> {
    // The folder is recorded before the size is tested, so the size is 1 during the first call:
    // only the watcher made by hold_watch gets the flag the test reads.
    watched.push_back(folder);
    return WatchHandle(std::make_unique<FlagWatcher>(watched.size() == 1 ? released
                                                                          : std::make_shared<std::atomic<bool>>(false)));
  });
  auto loaded = project::create_project(fa, tmp / "b", "Book");
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto held = project::hold_watch(fa, tmp / "other");
  ASSERT_TRUE(held);
  OpenProject open = project::make_open_project(std::move(*loaded));
  Recorder events;
  project::connect_events(open, events.sink(), watch::handle_changes, std::move(held));
  EXPECT_TRUE(released->load());
  ASSERT_EQ(watched.size(), 2u);
  EXPECT_EQ(watched[1], project::project_root_for(tmp / "b"));
  // With the foreign watch dropped there is no held queue, so this project needs no
  // release_held_batches call.
  EXPECT_FALSE(open.held_batches);
  project::finish_close(open);
}

}  // namespace
}  // namespace zazuv
