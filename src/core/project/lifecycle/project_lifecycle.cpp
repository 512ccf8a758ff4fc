/*
 * Turns a folder into a loaded project and takes it through connecting, refreshing and closing.
 * Opening and creating both end in load_from_folder, which reconciles the disk into a
 * ProjectStore; make_open_project wraps the result, and connect_events adds the sink, the watcher
 * and the periodic worker. The worker, the watcher's handler and the callers share that store
 * behind its mutex, and one atomic running flag. Conflict and refresh events are gathered under
 * the store lock and delivered after it is released. A held watcher needs connect_events before
 * release_held_batches, and finish_close joins the worker before it locks the store.
 */
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/watch/catch_up.hpp"

#include "base/fs/outside_path.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/fs/disk_file_access.hpp"
#include "base/ids.hpp"
#include "base/unicode.hpp"
#include "core/project/hooks/conflicts_hooks.hpp"
#include "core/project/frontmatter/front_matter.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/reconcile/orphans.hpp"
#include "core/project/reconcile/reconcile.hpp"
#include "core/project/syncroot/syncroot.hpp"
#include "core/project/watch/changed_docs.hpp"
#include "core/stats/stats_row.hpp"

namespace zazuv::project {

namespace {

// Its presence makes a folder a project: load_from_folder refuses a folder without it, and
// append_stats takes its absence as a sign that the project is gone.
constexpr std::string_view kProjectFile = "zazuv.yaml";

// Only four folders under .zazuv are ignored, so whatever else is kept there can still be
// committed.
constexpr std::string_view kGitignore =
    ".zazuv/local/\n.zazuv/cache/\n.zazuv/conflicts/\n.zazuv/recovery/\n*.zazuv-tmp\n*.sync-conflict-*\n"
    "*conflicted copy*\n";
// Text is checked out with LF on each platform; the listed image, document and archive types are
// marked binary so that Git never converts bytes in them.
constexpr std::string_view kGitattributes =
    "* text=auto eol=lf\n*.pdf binary\n*.png binary\n*.jpg binary\n*.jpeg binary\n*.gif binary\n"
    "*.webp binary\n*.heic binary\n*.docx binary\n*.epub binary\n*.zip binary\n";

// Shared by all loads of this process and atomic, since projects may be loaded on different
// threads.
std::atomic<std::uint64_t> load_counter{0};

// Strips ASCII white space only, so a no-break space stays. The result is a view into the argument
// and lives no longer than it.
std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Flushes the folders above a new project folder that this create made.
void sync_new_parents(const FileAccess& fa, const std::filesystem::path& folder) {
  // A new folder is an entry in its parent, so the parent must be flushed too. With /a in use and
  // /a/b/book just made, b is flushed, holds one entry and so may be new itself; then a is
  // flushed, holds more than b, and the walk ends.
  for (std::filesystem::path dir = folder.parent_path(); !dir.empty();) {
    if (!fa.sync_dir(dir)) {
      util::warn("project create: a folder above the new book could not be flushed; going on");
      return;
    }
    auto entries = fa.list_dir(dir);
    if (!entries || entries->size() != 1) return;
    const std::filesystem::path parent = dir.parent_path();
    // The parent of a filesystem root is the root itself; without this check the loop would not
    // end there.
    if (parent == dir) return;
    dir = parent;
  }
}

// Writes rows with up to five tries; the rows that are left when all failed.
std::optional<std::vector<stats::StatsRow>> write_rows_retrying(ProjectStore& store, std::vector<stats::StatsRow> rows) {
  // The first try comes without a wait; each delay of the file access then allows one more. Every
  // try gets only the rows the last one handed back, so nothing is appended twice after a success.
  auto left = append_stats(store, std::move(rows));
  for (auto delay : store.files.fs->retry_delays()) {
    if (!left) break;
    std::this_thread::sleep_for(delay);
    left = append_stats(store, std::move(*left));
  }
  return left;
}

}  // namespace

// None for an unset variable and for one that is not valid UTF-8; a variable set to nothing gives
// an empty string. The name is copied because getenv needs a terminated string.
std::optional<std::string> env_var(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !unicode::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Uses the file clock, whose epoch may differ from the system clock's, so that the value compares
// directly with modification times.
std::filesystem::file_time_type file_now() { return std::filesystem::file_time_type::clock::now(); }

Result<std::string> require_title(std::string_view title) {
  std::string_view t = trim(title);
  if (t.empty()) return fail(CoreError::Invalid("the title is empty"));
  return std::string(t);
}

Result<LoadedProject> load_from_folder(ProjectFiles files) {
  auto bytes = TRY(read_optional(files, kProjectFile));
  if (!bytes) return fail(CoreError::NotAProject(files.root.string()));
  ProjectConfig config = TRY(parse_project_file(*bytes));
  stats::ClockPtr clock = stats::system_clock();
  // The walk for conflict copies lists every folder the reconcile then walks.
  FolderListings listings;
  // Must run before the sweep and the reconcile: it fills the listings both of them use. The
  // copies it took in wait in the store until connect_events can report them.
  std::vector<std::string> copies = conflicts::take_in_copies(files, clock->now(), &listings);
  // One time for the sweep and the reconcile, so both judge the age of files against the same
  // moment.
  const std::filesystem::file_time_type now = file_now();
  reconcile::sweep_at_open(files, now, listings);
  reconcile::ReconcileOutcome outcome = TRY(reconcile::reconcile_project(files, now, nullptr, &listings));

  auto cell = std::make_shared<StoreCell>();
  ProjectStore& s = cell->store;
  // The counter starts at 0, so the first load of the process is instance "1" and the next "2".
  s.open_context.instance = std::to_string(load_counter.fetch_add(1) + 1);
  s.open_context.binding = OpenBinding::unknown;
  s.config = std::move(config);
  s.index = std::move(outcome.index);
  // An incomplete walk still opens the project; marked stale, it is walked again by the periodic
  // worker.
  s.stale = outcome.incomplete;
  s.view_incomplete = outcome.incomplete;
  s.clock = clock;
  s.pending_stats = stats::new_pending(clock->now());
  s.pending_conflict_arrivals = std::move(copies);
  // Moved last, as the steps above still read the local files; from here on only the store's own
  // may be used.
  s.files = std::move(files);

  auto handle = std::make_shared<ProjectHandle>();
  handle->store = cell;
  handle->change_count = s.files.change_counter;
  handle->running = std::make_shared<std::atomic<bool>>(true);
  // Nobody listens yet: what the first codex rebuild leaves pending is dropped.
  codex::rebuild_mention_index(s, false);
  (void)take_pending_events(s);
  return LoadedProject{std::move(cell), std::move(handle)};
}

Result<LoadedProject> open_with(FileAccessPtr fa, const std::filesystem::path& folder) {
  // The path is checked as the caller gave it, before anything in the folder is read; a refusal
  // ends the open with that error.
  TRY(fsx::outside_path(folder.native()));
  return load_from_folder(project_files_for(std::move(fa), folder));
}

Result<LoadedProject> open(const std::filesystem::path& folder) {
  return open_with(std::make_shared<DiskFileAccess>(), folder);
}

// Works on the path's text alone and resolves no symbolic links: /home/u/books/../novel becomes
// /home/u/novel. When no absolute form can be had, the path as given is normalised instead.
std::filesystem::path project_root_for(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::absolute(folder, ec);
  if (ec) root = folder;
  return root.lexically_normal();
}

ProjectFiles project_files_for(FileAccessPtr fa, const std::filesystem::path& folder) {
  ProjectFiles files = new_files(project_root_for(folder), std::move(fa));
  files.in_sync_folder =
      syncroot::detect(files.root.string(), env_var, syncroot::kWindowsPaths).has_value();
  return files;
}

ProjectSkeleton new_skeleton(std::string_view title) {
  ProjectSkeleton skeleton;
  // The project and its manuscript folder get ids that differ from each other; the second is drawn
  // with the first excluded.
  const std::string id = ids::new_free_id();
  skeleton.config = format::new_project_config(id, std::string(title));
  skeleton.manuscript.front.id = ids::new_id_other_than(id);
  skeleton.manuscript.front.title = "Manuscript";
  skeleton.folders = {"manuscript", "trash", ".zazuv"};
  skeleton.files = {
      {std::string(kProjectFile), format::write_project_config(skeleton.config)},
      {"manuscript/_folder.yaml", frontmatter::write_folder_meta(skeleton.manuscript)},
      {".gitignore", std::string(kGitignore)},
      {".gitattributes", std::string(kGitattributes)},
  };
  return skeleton;
}

Result<std::vector<std::filesystem::path>> make_new_folder(ProjectFiles& files) {
  // The empty relative path means the project root itself. A file in that place or a folder with
  // anything in it is refused before a change is made.
  auto entry = TRY(stat(files, ""));
  if (entry) {
    if (!entry->is_dir) return fail(CoreError::AlreadyExists(files.root.string()));
    if (!TRY(list_dir(files, "")).empty()) return fail(CoreError::AlreadyExists(files.root.string()));
    return std::vector<std::filesystem::path>{};
  }
  // The folders that are missing, the project's own first: what a failed
  // create takes away again.
  std::vector<std::filesystem::path> missing;
  // For /home/u/new/book with only /home/u there, this gathers /home/u/new/book and then
  // /home/u/new. A failed look ends the walk as well, so a folder not known to be missing is never
  // listed for removal.
  for (std::filesystem::path dir = files.root; dir.has_relative_path(); dir = dir.parent_path()) {
    auto there = files.fs->entry_info(dir);
    if (!there || there->has_value()) break;
    missing.push_back(dir);
  }
  TRY(create_dir_all(files, ""));
  sync_new_parents(*files.fs, files.root);
  return missing;
}

Result<void> prepare_new_folder(ProjectFiles& files) {
  TRY(make_new_folder(files));
  return {};
}

namespace {

// What a create made so far: folders (true) and files, in order, and the
// file it was writing when it stopped (whose temporary may be left).
struct CreateSteps {
  // Kept in the order of making, so that walking it backwards meets the files of a folder before
  // the folder.
  std::vector<std::pair<std::string, bool>> made;
  // Set before a write and cleared only once it succeeds; an early return therefore leaves the
  // name of the file that failed.
  std::string writing;
};

// Writes the skeleton in its order and stops at the first failure.
Result<void> write_skeleton(ProjectFiles& files, const ProjectSkeleton& skeleton, CreateSteps& steps) {
  // Looks the bytes up by path. A path the skeleton lacks writes nothing and still succeeds, and a
  // file added to the skeleton needs its own call below.
  auto file = [&](std::string_view rel) -> Result<void> {
    for (const auto& [path, bytes] : skeleton.files) {
      if (path != rel) continue;
      steps.writing = path;
      TRY(write_file(files, path, bytes));
      steps.writing.clear();
      steps.made.emplace_back(path, false);
    }
    return {};
  };
  // Recorded only after the folder is made, so the undo does not try to remove one whose creation
  // failed.
  auto folder = [&](std::string_view rel, bool last) -> Result<void> {
    TRY(create_dir_all(files, rel));
    steps.made.emplace_back(std::string(rel), true);
    // The last folder has no file written after it that flushes the root.
    if (last) {
      if (auto synced = files.fs->sync_dir(files.root); !synced) {
        return fail(error::io_at_path(files.root.string(), synced.error()));
      }
    }
    return {};
  };
  // The manuscript folder has to exist before its _folder.yaml, and .zazuv stays last because only
  // that step flushes the root explicitly.
  TRY(file(kProjectFile));
  TRY(folder("manuscript", false));
  TRY(file("manuscript/_folder.yaml"));
  TRY(folder("trash", false));
  TRY(file(".gitignore"));
  TRY(file(".gitattributes"));
  TRY(folder(".zazuv", true));
  return {};
}

// The temporary files a failed atomic write of `rel` may have left.
void remove_temporaries_of(ProjectFiles& files, std::string_view rel) {
  // For "manuscript/_folder.yaml" this lists "manuscript" for names that start with
  // "_folder.yaml."; for "zazuv.yaml" the folder part is empty and the root is listed. The name
  // must also have the form of a temporary, so a user's file with the same beginning stays.
  const std::filesystem::path target(rel);
  const std::string folder = target.parent_path().string();
  const std::string prefix = target.filename().string() + ".";
  auto entries = list_dir(files, folder);
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    if (e.is_file && e.name.starts_with(prefix) && file_access::is_temp_name(e.name)) {
      (void)remove_file(files, folder.empty() ? e.name : folder + "/" + e.name);
    }
  }
}

// Takes away what a failed create made, newest first, and only that: the
// folder was empty or missing before, so nothing else in it is touched, and
// a folder that is not empty again (something arrived meanwhile) stays.
void undo_create(ProjectFiles& files, const CreateSteps& steps, const std::vector<std::filesystem::path>& made_folders) {
  if (!steps.writing.empty()) {
    // A write that failed after its rename (flushing the folder) left the
    // file in place.
    remove_temporaries_of(files, steps.writing);
    (void)remove_file(files, steps.writing);
  }
  // Backwards, since a folder can be removed only after the files written into it.
  for (auto it = steps.made.rbegin(); it != steps.made.rend(); ++it) {
    if (it->second) (void)remove_dir(files, it->first);
    else (void)remove_file(files, it->first);
  }
  // Innermost first. Once one folder cannot be removed, those above it are not empty either, so
  // the loop stops.
  for (const std::filesystem::path& dir : made_folders) {
    if (!files.fs->remove_dir(dir)) break;
  }
}

}  // namespace

Result<LoadedProject> create_project(FileAccessPtr fa, const std::filesystem::path& folder, std::string_view title) {
  TRY(fsx::outside_path(folder.native()));
  // The title is checked before the disk is touched: an empty one leaves no folder behind.
  const std::string trimmed = TRY(require_title(title));
  ProjectFiles files = project_files_for(std::move(fa), folder);
  const std::vector<std::filesystem::path> made_folders = TRY(make_new_folder(files));
  const ProjectSkeleton skeleton = new_skeleton(trimmed);
  CreateSteps steps;
  if (auto written = write_skeleton(files, skeleton, steps); !written) {
    // The undo relies on make_new_folder having accepted only an empty or missing folder;
    // otherwise it could remove files that were there before.
    undo_create(files, steps, made_folders);
    return fail(std::move(written).error());
  }
  return load_from_folder(std::move(files));
}

Result<LoadedProject> create(const std::filesystem::path& folder, std::string_view title) {
  return create_project(std::make_shared<DiskFileAccess>(), folder, title);
}

StoreGuard lock_cell(StoreCell& cell) { return StoreGuard(std::unique_lock(cell.mutex), cell.store); }

// Counts itself as a waiter until it holds the mutex, so other code can see that someone is queued
// for the store. lock_cell takes the same mutex without being counted.
StoreGuard lock_store(ProjectHandle& handle) {
  handle.waiters.fetch_add(1);
  std::unique_lock lock(handle.store->mutex);
  handle.waiters.fetch_sub(1);
  return StoreGuard(std::move(lock), handle.store->store);
}

StoreGuard lock_store_via_handle(ProjectHandle& handle) { return lock_cell(*handle.store); }

// Both the pointer and the function it leads to may be empty; either way the events are dropped.
void emit_all(const EventSink& sink, const std::vector<ProjectEvent>& events) {
  if (!sink || !*sink) return;
  for (const ProjectEvent& e : events) (*sink)(e);
}

void emit_events(ProjectHandle& handle, const std::vector<ProjectEvent>& events) {
  EventSink sink;
  {
    // Only the copy is made under the lock. Calling the sink while holding it would deadlock a
    // sink that emits through the same handle.
    std::lock_guard lock(handle.sink_mutex);
    sink = handle.sink;
  }
  emit_all(sink, events);
}

void emit_event(ProjectHandle& handle, const ProjectEvent& event) { emit_events(handle, {event}); }

OpenProject make_open_project(LoadedProject loaded) {
  OpenProject open;
  open.store = loaded.store;
  // The flag is shared, not copied: the handle, the open project, the watcher callback and the
  // worker all see it cleared at once. It is read before the handle is moved away.
  open.running = loaded.handle->running;
  open.running->store(true);
  open.handle = std::move(loaded.handle);
  return open;
}

void mark_closed(ProjectHandle& handle) { lock_store(handle)->open = false; }

void stop_watching(OpenProject& open) {
  // The store is closed first, under its lock, so whoever locks it afterwards finds it closed even
  // while a last batch is still being handled.
  mark_closed(*open.handle);
  open.running->store(false);
  open.watcher.reset();
}

void finish_close(OpenProject& open) {
  open.running->store(false);
  // The worker's step locks the store, so it is joined before the lock is taken below; joining
  // under the lock could wait forever.
  if (open.worker) open.worker->stop();
  open.watcher.reset();
  {
    StoreGuard store = lock_store_via_handle(*open.handle);
    store->open = false;
    store->conflict_tracking = false;
    std::vector<stats::StatsRow> rows = stats::take_pending_rows(store->pending_stats);
    // The store goes away after this, so rows still unwritten are counted in a warning and not put
    // back as flush_stats does.
    if (auto lost = write_rows_retrying(*store, std::move(rows))) {
      util::warn(fmt::format("{} stats rows lost on close", lost->size()));
    }
  }
  // Outside the block above, so the checkpoint starts with the store lock released.
  history::close_checkpoint(*open.handle);
}

// The guard lives to the end of the full expression, so the path is copied while the store is
// still locked.
std::filesystem::path root_path(ProjectHandle& handle) { return lock_store(handle)->files.root; }

bool view_complete(ProjectHandle& handle) { return !lock_store(handle)->view_incomplete; }

Result<const IndexEntry*> find_node(ProjectStore& store, std::string_view id) {
  // An id already in the index costs no disk access. After a rescan or catch-up the lookup below
  // runs on the new index, and an id still unknown gives its error.
  if (!store.index.entries.contains(std::string(id))) {
    // A node another program just made or moved is found at once, not when
    // the folder watcher tells of it.
    if (store.stale) (void)rescan(store);
    else (void)catch_up_if_moved(store);
  }
  return store::node_by_id(store.index, id);
}

// The store lock ends with the inner block, so it is not held while the history takes the new
// device.
void set_device_id(ProjectHandle& handle, const std::string& device) {
  {
    StoreGuard store = lock_store(handle);
    if (store->device_id != device) {
      store->device_id = device;
      // The cached day totals were summed for the old device.
      store->pending_stats.day_start.reset();
      store->pending_stats.day_words = 0;
      store->pending_stats.day_chars = 0;
    }
  }
  history::set_device(handle, device);
}

void install_event_sink(OpenProject& open, EventSink sink) {
  {
    std::lock_guard lock(open.handle->sink_mutex);
    // The handle's copy serves emit_events, which may run on any thread, hence the mutex; the open
    // project keeps its own.
    open.handle->sink = sink;
  }
  open.sink = std::move(sink);
}

// The batches of a held watcher: kept in order until released, then each
// handed on as it comes, under the one lock so that none overtakes another.
struct BatchHold {
  std::mutex mutex;
  std::vector<WatchBatch> held;
  std::function<void(const WatchBatch&)> handler;  // the open project's, set when connected
  std::function<void(const WatchBatch&)> target;   // the handler once released
  // Runs on the watcher's thread. The mutex stays held while the target works, so a handler must
  // not call deliver or release on the same hold.
  void deliver(const WatchBatch& batch) {
    std::lock_guard lock(mutex);
    if (target) target(batch);
    else held.push_back(batch);
  }
  void release() {
    std::lock_guard lock(mutex);
    // With A and B held and C arriving now, C waits for the mutex in deliver and goes to the
    // target only after A and B were handled.
    for (const WatchBatch& batch : held) handler(batch);
    held.clear();
    target = std::move(handler);
  }
};

std::optional<HeldWatch> hold_watch(const FileAccessPtr& fs, const std::filesystem::path& root) {
  auto hold = std::make_shared<BatchHold>();
  // The callback owns a share of the hold, so batches have somewhere to go even when the HeldWatch
  // is moved or dropped.
  auto watcher = fs->watch(root, [hold](const WatchBatch& batch) { hold->deliver(batch); });
  if (!watcher) return std::nullopt;
  return HeldWatch{root, std::move(*watcher), std::move(hold)};
}

void release_held_batches(OpenProject& open) {
  // Taken out of the project first, so a second call finds nothing and does nothing. The watcher's
  // callback keeps its own share of the hold.
  std::shared_ptr<BatchHold> hold = std::move(open.held_batches);
  open.held_batches.reset();
  if (hold) hold->release();
}

void connect_events(OpenProject& open, EventSink sink, BatchHandler on_batch, std::optional<HeldWatch> held) {
  FileAccessPtr fs;
  std::filesystem::path root;
  {
    StoreGuard store = lock_store(*open.handle);
    fs = store->files.fs;
    root = store->files.root;
  }
  // Installed before the load's conflict events are worked out, so events emitted through the
  // handle meanwhile find a sink.
  install_event_sink(open, sink);
  std::vector<ProjectEvent> events;
  {
    StoreGuard store = lock_store(*open.handle);
    // Moved out and cleared, so the copies found by the load are reported once.
    std::vector<std::string> copies = std::move(store->pending_conflict_arrivals);
    store->pending_conflict_arrivals.clear();
    events = conflicts::rescan_if_enabled(*store, copies);
  }
  emit_all(sink, events);

  // The callbacks below capture the shared cell and flag and not the OpenProject, which may be
  // moved while they run.
  SharedStore cell = open.store;
  auto running = open.running;
  // A held watcher is of use only for the very root the store was loaded from; for another root it
  // is released and a fresh one started.
  if (held && held->root == root) {
    open.watcher = std::move(held->watcher);
    {
      // The watcher has been running since hold_watch and may be delivering on its own thread, so
      // the handler is set under the hold's mutex. Batches go on being kept until the release.
      std::lock_guard lock(held->hold->mutex);
      held->hold->handler = [cell, running, sink, on_batch](const WatchBatch& batch) {
        on_batch(batch, *cell, *running, sink);
      };
    }
    open.held_batches = std::move(held->hold);
  } else {
    held.reset();
    auto watcher = fs->watch(root, [cell, running, sink, on_batch](const WatchBatch& batch) {
      on_batch(batch, *cell, *running, sink);
    });
    if (watcher) {
      open.watcher = std::move(*watcher);
    } else {
      util::warn(fmt::format("file watcher not started: {}", watcher.error().text));
    }
  }
  if (open.watcher) {
    // The history gets the watcher's journal under its own lock; without a watcher its journal is
    // left as it was.
    std::unique_lock lock = history::lock_history(*open.handle);
    open.handle->history.journal = (*open.watcher)->journal();
  }

  open.worker = std::make_unique<PeriodicWorker>();
  // Every 5000 ms a stale store is walked again, which also retries a rescan that failed.
  open.worker->start(kPeriodicStep, running, [cell, running, sink] {
    std::vector<ProjectEvent> due;
    {
      StoreGuard store = lock_cell(*cell);
      due = refresh_if_stale(*store);
    }
    // Asked again because a close may have begun during the refresh; its events are then dropped.
    if (running->load()) emit_all(sink, due);
  });
}

Result<bool> reload_project_file(ProjectStore& store) {
  const std::string bytes = TRY(read_bytes(store.files, kProjectFile));
  // A file that cannot be read or parsed returns here, and the configuration in use stays
  // untouched.
  ProjectConfig config = TRY(parse_project_file(bytes));
  // Compared before the move, which would leave nothing to compare with.
  const bool changed = !(config == store.config);
  store.config = std::move(config);
  return changed;
}

std::optional<BinderIndex> rescan(ProjectStore& store) {
  auto outcome = reconcile::reconcile_project(store.files, file_now(), &store.index);
  if (!outcome) {
    util::warn(fmt::format("rescan failed, keeping the current view: {}", error_text(store.files, outcome.error())));
    // Keeps the old index but leaves it stale, so the next refresh_if_stale tries again.
    store.stale = true;
    store.view_incomplete = true;
    return std::nullopt;
  }
  store.stale = outcome->incomplete;
  store.view_incomplete = outcome->incomplete;
  // Raised only when the index is replaced, so a holder of an older number can tell that its view
  // is outdated.
  ++store.index_generation;
  BinderIndex previous = std::move(store.index);
  store.index = std::move(outcome->index);
  return previous;
}

std::vector<ProjectEvent> refresh_if_stale(ProjectStore& store) {
  if (!store.stale) return {};
  // Events of the walk come first, then those the mention rebuild left pending, since the rebuild
  // needs the new index.
  std::vector<ProjectEvent> events = watch::rescan_changes(store);
  codex::rebuild_mention_index(store, true);
  for (ProjectEvent& e : take_pending_events(store)) events.push_back(std::move(e));
  return events;
}

std::optional<std::vector<stats::StatsRow>> append_stats(ProjectStore& store, std::vector<stats::StatsRow> rows) {
  if (rows.empty() || !store.device_id) return std::nullopt;
  ProjectFiles& files = store.files;
  // Without this look, the folder creation and the write below could bring back part of a project
  // that was deleted or moved away.
  auto project_file = stat(files, kProjectFile);
  if (!project_file || !*project_file) {
    util::warn(fmt::format("{} stats rows not written: the project folder is gone", rows.size()));
    return std::nullopt;
  }
  const std::string path = stats::device_file_path(*store.device_id);
  auto write = [&]() -> Result<void> {
    // Every program of this installation appends to the same file: the rows
    // go onto the file as it is under the write lock, so no program's rows
    // are written over by another's append from an older read.
    const WriteLock lock = TRY(lock_writes(files, path));
    auto current = TRY(stat(files, path));
    // A full file is moved to a free part name first; the read below then finds none and the rows
    // begin a new file. All of it happens under the write lock, so two programs cannot both rotate
    // it.
    if (current && current->size >= stats::kRotateBytes) {
      const std::string stamp = stats::minute_stamp(store.clock->now());
      auto taken = [&](const std::string& p) {
        auto e = stat(files, p);
        return !e || e->has_value();  // a failed look counts as taken
      };
      TRY(move_path(files, path, stats::free_part_path(*store.device_id, stamp, taken)));
    }
    auto existing = TRY(read_optional(files, path));
    if (!existing) TRY(create_dir_all(files, stats::kStatsFolder));
    const std::string text = existing ? stats::append_rows_text(std::string_view(*existing), rows)
                                      : stats::append_rows_text(std::nullopt, rows);
    TRY(write_file_quiet(files, path, text));
    return {};
  };
  auto written = write();
  if (!written) {
    util::warn(fmt::format("stats rows not written to {} (kept for later): {}", display_path(files, path),
                           error_text(files, written.error())));
    return rows;
  }
  // Only after a successful write, so rows handed back for another try are not counted twice in
  // the session.
  stats::add_to_session(store.pending_stats, rows);
  return std::nullopt;
}

void flush_stats(ProjectStore& store) {
  // Taking the rows empties the pending set; those that could not be written are returned to it
  // for a later flush.
  std::vector<stats::StatsRow> rows = stats::take_pending_rows(store.pending_stats);
  if (auto left = write_rows_retrying(store, std::move(rows))) stats::return_rows(store.pending_stats, std::move(*left));
}

}  // namespace zazuv::project

namespace zazuv {

// A std::thread destroyed while joinable ends the process, so the destructor stops and joins it.
PeriodicWorker::~PeriodicWorker() { stop(); }

void PeriodicWorker::start(std::chrono::milliseconds period, std::shared_ptr<std::atomic<bool>> running,
                           std::function<void()> step) {
  try {
    thread_ = std::thread([this, period, running = std::move(running), step = std::move(step)] {
      std::unique_lock lock(mutex_);
      while (!stopping_ && running->load()) {
        // Waits a whole period before the first step. The wait returns true only on a stop; a
        // timeout goes on to look at the running flag.
        if (wake_.wait_for(lock, period, [&] { return stopping_; })) break;
        if (!running->load()) break;
        // The step runs unlocked, so stop can set its flag meanwhile without waiting for the step
        // to end.
        lock.unlock();
        step();
        lock.lock();
      }
    });
  } catch (const std::system_error& e) {
    // No thread to be had: the project works on, without the periodic step.
    util::warn(fmt::format("periodic worker not started: {}", e.what()));
  }
}

void PeriodicWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A step that stops its own worker must not join itself. A second stop finds nothing joinable
  // and returns.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace zazuv
