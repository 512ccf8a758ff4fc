/*
 * Attaches a git history to an open project and turns the project's requests into versions.
 * prepare_history can do the repository work ahead of time; open_history adopts or repeats it,
 * then installs the service and its hooks on the handle and starts the worker. Commits go through
 * commit_body, which expects the history lock to be held, takes the version lock itself and holds
 * the store lock for short reads. The worker alternates checkpoint passes with packing, and the
 * activity, schedule and trouble records each have a mutex of their own.
 */
#include "core/history/service/history_service.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/history/repo/commit_writer.hpp"
#include "core/history/repo/git_ptr.hpp"
#include "core/history/repo/pack.hpp"
#include "core/history/repo/repo_setup.hpp"
#include "core/history/repo/version_reader.hpp"
#include "core/history/service/checkpoints.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_files.hpp"
#include "core/stats/pending_stats.hpp"

namespace zazuv::history {

namespace {

// Tries at staging while files are saved or moved under it; each further
// one is a rare race with another program's write or move.
constexpr int kStagingTries = 3;

// A history that is off answers no version here, where checkpoint_locked would fail with the
// unavailable error.
Result<std::optional<Version>> hook_checkpoint(ProjectHandle& handle, CheckpointReason reason, bool always) {
  if (!require_history(handle)) return std::optional<Version>();
  return checkpoint_locked(handle, reason, always);
}

Result<std::optional<Version>> hook_commit_kind(ProjectHandle& handle, VersionKind kind,
                                                std::optional<std::string> title, std::optional<std::string> origin) {
  if (!require_history(handle)) return std::optional<Version>();
  if (title) {
    *title = unicode::trim_white_space(*title);
    // A title of nothing but white space is treated as no title.
    if (title->empty()) title.reset();
  }
  // For an apply, pending statistics reach the store first so that the staged folder includes
  // them. The guard ends before commit_body, which locks the store again.
  if (kind == VersionKind::apply) {
    StoreGuard store = project::lock_store_via_handle(handle);
    flush_pending_stats(*store);
  }
  return commit_body(handle, kind, std::nullopt, std::move(title), std::move(origin), false);
}

// A history that is off gives a default HeldPaths, while an open one without a commit gives a
// HeldPaths built from an empty set.
Result<HeldPaths> hook_head_tree_paths(ProjectHandle& handle) {
  auto git = require_history(handle);
  if (!git) return HeldPaths();
  std::unordered_set<std::string> paths;
  if (const auto head = head_commit_id(**git)) {
    auto tree = commit_tree_id(**git, *head);
    if (!tree) return fail(history_error(tree.error(), **git));
    auto blobs = list_tree_blobs(**git, *tree);
    if (!blobs) return fail(history_error(blobs.error(), **git));
    for (TreeBlob& b : *blobs) paths.insert(std::move(b.path));
  }
  return HeldPaths(std::move(paths));
}

Result<bool> hook_head_has_text(ProjectHandle& handle, std::string_view path, std::string_view bytes) {
  auto git = require_history(handle);
  if (!git) return false;
  auto held = head_holds(**git, path, bytes);
  if (!held) return fail(history_error(held.error(), **git));
  return *held;
}

// Compares by blob id, hashing the file in pieces so that it is not held whole in memory. Files of
// different length cannot match, so the size callback accepts just the blob's own size.
Result<HeadMatch> hook_head_holds_file(ProjectHandle& handle, const ProjectFiles& files, std::string_view path) {
  auto git = require_history(handle);
  if (!git) return HeadMatch::differs;
  auto blob = head_blob(**git, path);
  if (!blob) return fail(history_error(blob.error(), **git));
  if (!*blob) return HeadMatch::differs;
  const std::uint64_t size = (*blob)->size;
  BlobIdStream id(size);
  std::uint64_t seen = 0;
  const std::optional<PiecesRead> read = TRY(project::read_regular_pieces(
      files, path, [&](std::uint64_t on_disk) { return on_disk == size; },
      [&](std::string_view piece) {
        id.add(piece);
        seen += piece.size();
      }));
  if (!read) return HeadMatch::gone;
  // A file that grew or shrank while it was read is not the version's.
  if (*read != PiecesRead::read || seen != size) return HeadMatch::differs;
  // A failed hash gives an empty id, which matches no blob and so counts as a difference.
  return id.finish() == (*blob)->id ? HeadMatch::same : HeadMatch::differs;
}

// The worker stops before the history lock is taken for the last checkpoint, because its own
// passes need that lock.
void hook_close(ProjectHandle& handle) {
  if (HistoryService* s = service_of(handle)) s->worker.stop();
  close_history_checkpoint(handle);
}

// The entries are matched to the members of HistoryHooks by position, so their order must follow
// that struct.
constexpr HistoryHooks kServiceHooks{hook_checkpoint, hook_commit_kind, hook_head_tree_paths, hook_close,
                                     hook_head_has_text, hook_head_holds_file};

}  // namespace

// The idle and interval times keep their defaults here; apply_schedule_env is the separate step
// that reads them from the environment.
HistoryOptions new_checkpoint_schedule(std::filesystem::path repos) {
  HistoryOptions o;
  o.repos = std::move(repos);
  o.sync_roots = syncroot::known_roots();
  o.clock = stats::system_clock();
  o.env = read_env_var;
#if ZAZUV_HISTORY_TEST_HOOKS
  // Test builds only: the end-to-end tests pack a store while other
  // programs write to it without waiting half a minute for the worker.
  if (auto ms = read_env_var("ZAZUV_TEST_MAINTAIN_AFTER_MS")) {
    std::uint64_t v = 0;
    const std::string text = unicode::trim_white_space(*ms);
    // The whole text must be a number of at most 3,600,000 milliseconds, one hour. With "250ms"
    // the parse stops at the m, and the default stays.
    if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        ec == std::errc() && end == text.data() + text.size() && v <= 3'600'000) {
      o.maintain_after = std::chrono::milliseconds(v);
    }
  }
#endif
  return o;
}

std::optional<std::string> read_env_var(std::string_view name) {
  // The name is copied into a string because getenv needs a terminating null, which a string_view
  // does not promise.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  std::string s = v;
  // A value that is not valid UTF-8 is treated as if the variable were not set.
  if (!unicode::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::uint64_t> parse_env_seconds(std::string_view text) {
  const std::string trimmed = unicode::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), v);
  // " 90 " gives 90, while "90s", "-5", "0" and a number too large for 64 bits all give none.
  if (ec != std::errc() || end != trimmed.data() + trimmed.size() || v == 0) return std::nullopt;
  return v;
}

// An option keeps the value it came with when its variable is missing or unusable. With
// nanoseconds counted in 64 bits, the longest duration accepted is 9,223,372,036 seconds.
void apply_schedule_env(HistoryOptions& options, const syncroot::EnvLookup& env) {
  auto seconds = [&](std::string_view name) -> std::optional<std::chrono::nanoseconds> {
    auto text = env(name);
    if (!text) return std::nullopt;
    auto v = parse_env_seconds(*text);
    // Durations beyond what the clock can hold are left at their default.
    if (!v || *v > static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000)) {
      return std::nullopt;
    }
    return std::chrono::seconds(static_cast<std::int64_t>(*v));
  };
  if (auto idle = seconds("ZAZUV_CHECKPOINT_IDLE_SECS")) options.idle = *idle;
  if (auto interval = seconds("ZAZUV_CHECKPOINT_INTERVAL_SECS")) options.interval = *interval;
}

// An idle time of 10 s is polled every second, one of 1 s every 500 ms. Below 200 ms the half
// would be too short, so 150 ms gives 100 ms rather than 75.
std::chrono::nanoseconds worker_period(std::chrono::nanoseconds idle) {
  using namespace std::chrono;
  if (idle >= seconds(2)) return seconds(1);
  return std::max<nanoseconds>(idle / 2, milliseconds(100));
}

HistoryService* service_of(ProjectHandle& handle) { return handle.history.service.get(); }

// The pointer is borrowed from the service and stays valid no longer than the service's repository
// does.
Result<GitHistory*> require_history(ProjectHandle& handle) {
  HistoryService* s = service_of(handle);
  if (!s || !s->git) return fail(history_unavailable());
  return &*s->git;
}

stats::LocalTime now(ProjectHandle& handle) {
  stats::ClockPtr clock;
  if (HistoryService* s = service_of(handle)) clock = s->clock;
  return clock ? clock->now() : stats::now_local();
}

std::uint64_t change_count(ProjectHandle& handle) { return handle.change_count ? handle.change_count->load() : 0; }

bool running(ProjectHandle& handle) { return handle.running && handle.running->load(); }

namespace {
// HEAD must lead to a readable commit and tree, or be a branch still unborn:
// a damaged repository turns the history off rather than growing a second
// root over a broken ref.
GitResult<void> check_head(GitHistory& h) {
  git_reference* raw = nullptr;
  errno = 0;
  const int rc = git_repository_head(&raw, h.repo.get());
  // A history without a first commit is healthy, so these two codes pass before the general
  // failure test.
  if (rc == kGitUnbornBranch || rc == kGitNotFound) return {};
  if (rc < 0) return std::unexpected(last_git_error(rc));
  git_reference_free(raw);
  const auto head = head_commit_id(h);
  if (!head) return std::unexpected(git_error_text("HEAD does not resolve"));
  // Reading the version proves the commit usable, beyond the ref merely resolving.
  TRY(read_version_cached(h, *head));
  return {};
}

SetupContext setup_context(const HistoryOptions& options, FileAccessPtr fs, std::filesystem::path project,
                           std::string project_id) {
  SetupContext ctx;
  ctx.fs = std::move(fs);
  ctx.project = std::move(project);
  ctx.project_id = std::move(project_id);
  ctx.repos = options.repos;
  ctx.sync_roots = options.sync_roots;
  ctx.windows = options.windows;
  ctx.env = options.env ? options.env : syncroot::EnvLookup(read_env_var);
  return ctx;
}

// The repository set up and HEAD checked.
GitResult<GitHistory> open_checked(SetupContext& ctx) {
  auto opened = open_repository(ctx);
  if (opened) {
    // A failed check replaces the opened repository with the error, so callers see one kind of
    // failure for both steps.
    if (auto healthy = check_head(*opened); !healthy) opened = std::unexpected(healthy.error());
  }
  return opened;
}
}  // namespace

PreparedHistory prepare_history(const HistoryOptions& options, FileAccessPtr fs, std::filesystem::path project,
                                std::string project_id) {
  // The context gets its own copies of the folder and id, because the originals are moved into the
  // result on the next line.
  SetupContext ctx = setup_context(options, std::move(fs), project, project_id);
  PreparedHistory prepared{std::move(project), std::move(project_id), open_checked(ctx), false};
  // The whole result is kept, error included, so that open_history can warn about it later.
  if (prepared.git) prepared.dirty = has_uncommitted_changes(*prepared.git);
  return prepared;
}

void open_history(ProjectHandle& handle, HistoryOptions options, std::optional<PreparedHistory> prepared) {
  auto service = std::make_shared<HistoryService>();
  SetupContext ctx;
  {
    StoreGuard store = project::lock_store_via_handle(handle);
    ctx = setup_context(options, store->files.fs, store->files.root, store->config.id);
    service->clock = options.clock ? options.clock : store->clock;
  }
  // Prepared work is used just for the same folder and project id, and while nothing has changed
  // yet; after a change its answer about uncommitted work could be out of date.
  if (prepared && (prepared->project != ctx.project || prepared->project_id != ctx.project_id || change_count(handle) != 0)) {
    prepared.reset();
  }
  auto opened = prepared ? std::move(prepared->git) : open_checked(ctx);
  if (!opened) {
    // The project still opens without a history: the service is installed with no repository, and
    // require_history then fails for it.
    util::warn(fmt::format("history not available: {}", error_label(opened.error())));
    service->off_reason = std::string(kStoreFailure);
  } else {
    service->git = std::move(*opened);
    const stats::LocalTime at = service->clock ? service->clock->now() : stats::now_local();
    std::lock_guard lock(service->activity_mutex);
    service->activity = HistoryActivity{};
    // Both counts start at the present value, so that the worker reacts to later changes alone.
    // Work already waiting in the folder is recorded by the dirty flag below.
    service->activity.seen = service->activity.versioned = change_count(handle);
    if (auto dirty = prepared ? std::move(prepared->dirty) : has_uncommitted_changes(*service->git); !dirty) {
      util::warn(fmt::format("history status unknown: {}", error_label(dirty.error())));
    } else if (*dirty) {
      service->activity.dirty = true;
      // The true times of those changes are not known here, so idle and interval both run from the
      // opening.
      service->activity.last_change = service->activity.first_change = at;
    }
  }
  {
    std::lock_guard lock(service->schedule_mutex);
    service->schedule = CheckpointTimes{options.idle, options.interval};
  }
  service->version_lock_wait = options.version_lock_wait;
  {
    // Service and hooks are set under one lock, so that whoever holds it sees both or neither.
    std::unique_lock lock = lock_history(handle);
    handle.history.service = service;
    handle.history.hooks = &kServiceHooks;
  }
  // Started last, since a pass finds the service through the handle. The closure keeps a plain
  // pointer, so the handle must outlive the worker, which hook_close stops.
  if (options.start_worker && handle.running) {
    ProjectHandle* h = &handle;
    auto period = std::chrono::duration_cast<std::chrono::milliseconds>(worker_period(options.idle));
    service->worker.start(period, handle.running, [h, next_maintenance = std::chrono::steady_clock::now() +
                                                                          options.maintain_after]() mutable {
      if (auto made = auto_checkpoint_tick(*h); !made) {
        util::warn(fmt::format("checkpoint failed: {}", made.error().message()));
      }
      if (std::chrono::steady_clock::now() >= next_maintenance) {
        // The next time is set before the attempt, so a failed packing also waits the full period
        // instead of being repeated on the next pass.
        next_maintenance = std::chrono::steady_clock::now() + kMaintainEvery;
        maintain_store(*h);
      }
    });
  }
}

void flush_pending_stats(ProjectStore& store) {
  const stats::LocalTime at = store.clock ? store.clock->now() : stats::now_local();
  std::vector<stats::StatsRow> rows = stats::drain_pending_deltas(store.pending_stats, at);
  if (rows.empty()) return;
  // Draining has already emptied the pending counts, so rows that append_stats hands back are
  // returned there for a later flush.
  if (auto left = project::append_stats(store, std::move(rows))) stats::return_rows(store.pending_stats, std::move(*left));
}

Result<std::optional<Version>> commit_body(ProjectHandle& handle, VersionKind kind,
                                           std::optional<CheckpointReason> reason, std::optional<std::string> title,
                                           std::optional<std::string> origin, bool always) {
  GitHistory* git = TRY(require_history(handle));
  HistoryService& service = *service_of(handle);
  // From the newest version read here to the branch moved: another program
  // writing a version waits, and this one then starts from its version.
  const VersionLock versions = TRY(lock_versions(handle));
  // Taken before staging, so that an edit made meanwhile stays unversioned. If the count is 7 here
  // and 8 afterwards, versioned becomes 7 and the next worker pass still sees a difference.
  const std::uint64_t start = change_count(handle);
  const stats::LocalTime at = now(handle);
  const std::optional<std::string> dev = device(handle);
  std::optional<std::string> previous_tree;
  // Without a HEAD the previous tree stays empty, which is how the first version reaches
  // changed_doc_ids below.
  if (const auto head = head_commit_id(*git)) {
    auto tree = commit_tree_id(*git, *head);
    if (!tree) return fail(history_error(tree.error(), *git));
    previous_tree = *tree;
  }
  {
    // The redact setting is taken from the store afresh for every commit, and the store lock is
    // released before the slower staging begins.
    StoreGuard store = project::lock_store_via_handle(handle);
    git->redact = store->files.redact;
  }
  CommitRequest request{kind, reason, std::move(title), dev, std::move(origin), at, always};
  // Read under the history lock, which the caller holds.
  const std::shared_ptr<ChangeJournal> journal = handle.history.journal;
  auto outcome = stage_and_commit(*git, request, journal);
  // A file another program saves while it is staged is read again, its new
  // version whole, by the next try (which compares the whole folder); one it
  // moves away and back meanwhile is found where it is then.
  for (int tries = 1;
       !outcome && (changed_while_read(outcome.error()) || gone_while_read(outcome.error())) && tries < kStagingTries;
       ++tries) {
    // The attempt above counts as the first of the three tries, so at most two more are made here.
    outcome = stage_and_commit(*git, request, journal);
  }
  // Another program packed the store meanwhile and this one's view of it
  // missed an object: it looks at the store again and stages once more.
  if (!outcome && store_missed(outcome.error()) && refresh_store(*git)) {
    outcome = stage_and_commit(*git, request, journal);
  }
  // A locked repository is tried once more, and then just when at least one stale lock file was
  // cleared; otherwise the lock error stands.
  if (!outcome && outcome.error().code == kGitLocked &&
      clear_stale_locks(*git->fs, git->git_dir, std::chrono::seconds(30)) > 0) {
    outcome = stage_and_commit(*git, request, journal);
  }
  {
    // Set from the final outcome after all retries, so a trouble that a retry overcame is not
    // recorded. An outcome without a new version also clears it.
    std::lock_guard lock(service.trouble_mutex);
    if (outcome) {
      service.trouble.reset();
    } else {
      service.trouble = std::string(kStoreFailure);
    }
  }
  if (!outcome) return fail(history_error(outcome.error(), *git));
  {
    std::lock_guard lock(service.activity_mutex);
    service.activity.versioned = start;
    service.activity.dirty = false;
    // An edit made during the commit starts a new interval at the commit's own time. Otherwise the
    // field is emptied, and the next change noticed sets it.
    if (change_count(handle) != start) {
      service.activity.first_change = at;
    } else {
      service.activity.first_change.reset();
    }
  }
  // Nothing was committed. The activity is already marked as versioned, so the worker does not try
  // again until something changes.
  if (!*outcome) return std::optional<Version>();
  // The commit stands from here on; a failure below is reported to the caller but does not take it
  // back.
  auto version = version_record(*git, (*outcome)->commit);
  if (!version) return fail(history_error(version.error(), *git));
  auto docs = changed_doc_ids(*git, previous_tree, (*outcome)->tree);
  if (!docs) return fail(history_error(docs.error(), *git));
  ProjectEvent event;
  event.kind = ProjectEvent::Kind::Committed;
  // The event gets a copy of the version, because the original is moved into the return value
  // afterwards.
  event.payload = Committed{*version, std::move(*docs)};
  project::emit_event(handle, event);
  return std::optional<Version>(std::move(*version));
}

Result<std::optional<Version>> commit_version(ProjectHandle& handle, VersionKind kind,
                                              std::optional<CheckpointReason> reason,
                                              std::optional<std::string> title, bool always) {
  return commit_body(handle, kind, reason, std::move(title), std::nullopt, always);
}

// Takes the history lock before the version lock, the same order as a commit, so the two cannot
// block each other. A stopped project or a history that is off ends the call without a warning.
void maintain_store(ProjectHandle& handle) {
  std::unique_lock lock = lock_history(handle);
  if (!running(handle)) return;
  auto git = require_history(handle);
  if (!git) return;
  // Loose files are set aside while the pack is checked: no other program
  // writes a version from the store meanwhile.
  const auto versions = lock_versions(handle);
  if (!versions) {
    util::warn(fmt::format("history store not packed: {}", versions.error().message()));
    return;
  }
  if (auto packed = pack_if_needed(**git); !packed) {
    util::warn(fmt::format("history store not packed: {}", error_label(packed.error())));
  }
}

}  // namespace zazuv::history
