#pragma once
// The open project in memory: its store behind one mutex, the handle that
// commands copy, and the open project the application state holds.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fs/file_access.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/records/file_caches.hpp"
#include "core/project/records/index_records.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/project/project_event.hpp"
#include "core/project/project_files.hpp"
#include "core/project/records/project_open.hpp"
#include "core/project/round_cache.hpp"
#include "core/stats/local_time.hpp"
#include "core/stats/pending_stats.hpp"

namespace zazuv {

namespace timeline {
struct TimelineCache;
struct EventItemMemo;
}

// A timeline event taken out of timeline.yaml while the project is open,
// kept so that it can be put back: its item text and its place in the list.
struct DeletedEvent {
  std::string id;
  std::string text;
  std::size_t index = 0;
};

struct ProjectStore {
  // Names this loading of the project for the commands that must refuse a
  // window showing an earlier one.
  ProjectOpenContext open_context;
  ProjectFiles files;
  ProjectConfig config;
  BinderIndex index;
  std::uint64_t index_generation = 0;
  stats::ClockPtr clock;
  stats::PendingStats pending_stats;
  std::optional<std::string> device_id;
  bool stale = false;            // the index needs a rescan
  bool view_incomplete = false;  // some file could not be read
  bool open = true;
  bool first_sync_pending = false;
  // Conflict tracking: sequence number, on while open, the copies taken in
  // at load that the first rescan reports.
  std::uint32_t conflict_seq = 0;
  bool conflict_tracking = true;
  std::vector<std::string> pending_conflict_arrivals;
  // The conflicts the window compared: each must be chosen with the
  // revision it was shown, not resolved blindly.
  std::set<std::string> compared_conflicts;
  // The codex side: its generation and the pending event slots.
  codex::CodexState codex;
  RoundCache revision_cache;
  // Picture sizes of the assets folder and hashes of research files.
  ImageSizeCache image_sizes;
  ResearchHashCache research_hashes;
  // The interface language the timeline last passed in, for calendar texts.
  std::optional<std::string> timeline_lang;
  // What catching up with other programs' binder changes found, for the
  // frame of the command that caught up to deliver.
  std::vector<ProjectEvent> peer_events;
  // The deleted timeline events, oldest first.
  std::vector<DeletedEvent> deleted_events;
  // timeline.yaml as last read or written, with what it reads as: kept
  // across commands, trusted only for the same bytes.
  mutable std::shared_ptr<timeline::TimelineCache> timeline_cache;
  // What the last timeline snapshot was made of, for the calendars and cast
  // it was made under: its event items with the events they came from, its
  // scene parts and its layout. Null when nothing is kept.
  mutable std::shared_ptr<timeline::EventItemMemo> timeline_items;
};

// The store and the mutex that guards it, shared by reference counting.
struct StoreCell {
  std::mutex mutex;
  ProjectStore store;
};
using SharedStore = std::shared_ptr<StoreCell>;

namespace history {
struct HistoryHooks;
struct HistoryService;
}  // namespace history

namespace project {
struct BatchHold;
}  // namespace project

// What history keeps on the handle for this project. `mutex` is the history
// lock, never taken while the store lock is held; the hooks and the service
// are set under it when the history is opened, and read under it.
struct HistorySide {
  std::mutex mutex;
  std::mutex device_mutex;
  std::optional<std::string> device;
  const history::HistoryHooks* hooks = nullptr;
  std::shared_ptr<history::HistoryService> service;
  // What the folder watcher saw change, for the checkpoints; none while no
  // watcher runs.
  std::shared_ptr<ChangeJournal> journal;
};

// The shared part of the open project that command tasks copy.
struct ProjectHandle {
  SharedStore store;
  std::atomic<std::uint32_t> waiters{0};
  std::shared_ptr<std::atomic<std::uint64_t>> change_count;
  std::shared_ptr<std::atomic<bool>> running;
  std::mutex sink_mutex;
  EventSink sink;
  HistorySide history;
};
using HandlePtr = std::shared_ptr<ProjectHandle>;

// The store locked; moves like a unique_lock.
class StoreGuard {
 public:
  StoreGuard(std::unique_lock<std::mutex> lock, ProjectStore& store) : lock_(std::move(lock)), store_(&store) {}
  ProjectStore* operator->() const { return store_; }
  ProjectStore& operator*() const { return *store_; }
  void unlock() { lock_.unlock(); }

 private:
  std::unique_lock<std::mutex> lock_;
  ProjectStore* store_;
};

// Wakes every period while the running flag is set and runs a step; stops
// (and is joined) when told to or when the flag is found clear.
class PeriodicWorker {
 public:
  PeriodicWorker() = default;
  PeriodicWorker(const PeriodicWorker&) = delete;
  PeriodicWorker& operator=(const PeriodicWorker&) = delete;
  ~PeriodicWorker();
  void start(std::chrono::milliseconds period, std::shared_ptr<std::atomic<bool>> running,
             std::function<void()> step);
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

struct OpenProject {
  SharedStore store;
  HandlePtr handle;
  std::shared_ptr<std::atomic<bool>> running;
  std::optional<WatchHandle> watcher;
  std::shared_ptr<project::BatchHold> held_batches;  // a watcher started before the load, until released
  EventSink sink;
  std::unique_ptr<PeriodicWorker> worker;
};

// A project as loaded from its folder, before the shell installs it.
struct LoadedProject {
  SharedStore store;
  HandlePtr handle;
};

namespace project {

// Counts the caller as a waiter while it waits for the store lock.
StoreGuard lock_store(ProjectHandle& handle);
// Locks through the handle's own reference without counting a waiter.
StoreGuard lock_store_via_handle(ProjectHandle& handle);
StoreGuard lock_cell(StoreCell& cell);
// Hands the events to the handle's sink, taken under its lock and called
// outside it; dropped when none is set.
void emit_events(ProjectHandle& handle, const std::vector<ProjectEvent>& events);
void emit_event(ProjectHandle& handle, const ProjectEvent& event);
void emit_all(const EventSink& sink, const std::vector<ProjectEvent>& events);

}  // namespace project

}  // namespace zazuv
