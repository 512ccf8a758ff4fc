#include "core/history/service/restore.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/parallel.hpp"
#include "base/unicode.hpp"
#include "core/history/repo/commit_writer.hpp"
#include "core/history/repo/version_reader.hpp"
#include "core/history/service/checkpoints.hpp"
#include "core/history/service/history_service.hpp"
#include "core/history/service/queries.hpp"
#include "core/history/service/version_lock.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/binder/binder_tree.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::history {

namespace {

constexpr std::string_view kStatsFolder = ".zazuv/stats";

bool is_stats_path(std::string_view path) {
  if (path.size() <= kStatsFolder.size() || path[kStatsFolder.size()] != '/') return false;
  for (std::size_t i = 0; i < kStatsFolder.size(); ++i) {
    char c = path[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kStatsFolder[i]) return false;
  }
  return true;
}

// What a restore finds of one file of the version before it decides on it:
// whether its path is safe to follow, what the folder holds there now, and
// whether history holds that. Each is worked out only where the decision
// may ask for it.
struct FoundNow {
  std::optional<Result<bool>> safe;
  std::optional<Result<std::optional<std::string>>> now;
  bool held = false;
};

constexpr std::size_t kLooksPerThread = 32;

// The files a restore compares are looked at side by side where the file
// access lets reads run ahead; the decisions, their warnings and the first
// failure are then taken in the version's order as before.
std::vector<FoundNow> look_side_by_side(const ProjectStore& store, const std::vector<TreeBlob>& target,
                                        const std::unordered_map<std::string, std::string>& current) {
  std::vector<FoundNow> found(target.size());
  if (!store.files.fs->reads_ahead_ok()) return found;
  const std::size_t threads = parallel::threads_for(target.size(), kLooksPerThread);
  if (threads < 2) return found;
  parallel::for_each_index(target.size(), threads, [&](std::size_t i) {
    const TreeBlob& blob = target[i];
    if (is_internal_path(blob.path)) return;
    FoundNow& f = found[i];
    f.safe = binder::is_safe_relative_path(store.files, blob.path);
    if (!blob.regular || !*f.safe || !**f.safe) return;
    f.now = project::read_optional(store.files, blob.path);
    if (*f.now && **f.now) f.held = same_blob_on_disk(current, blob.path, **f.now);
  });
  return found;
}

template <typename T>
Result<T> git_or_fail(const GitHistory& git, GitResult<T> r) {
  if (!r) return fail(history_error(r.error(), git));
  return std::move(*r);
}

std::string parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

struct UndoEntry {
  std::string path;
  std::optional<std::string> previous;
};

void undo_changes(ProjectStore& store, const std::vector<UndoEntry>& undo) {
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    auto safe = binder::is_safe_relative_path(store.files, it->path);
    if (!safe || !*safe) {
      util::warn(fmt::format("restore roll-back of {} skipped: its path runs through a link", it->path));
      continue;
    }
    Result<void> done;
    if (!it->previous) {
      done = project::remove_file(store.files, it->path);
    } else {
      const std::string parent = parent_of(it->path);
      if (!parent.empty()) {
        auto info = project::stat(store.files, parent);
        if (!info || !*info) done = project::create_dir_all(store.files, parent);
      }
      if (done) done = project::write_file(store.files, it->path, *it->previous);
    }
    if (!done) util::warn(fmt::format("restore roll-back of {} failed: {}", it->path, done.error().message()));
  }
  (void)project::rescan(store);
}

void remove_empty_parents(ProjectStore& store, const std::vector<std::string>& removed) {
  for (const std::string& path : removed) {
    std::string folder = parent_of(path);
    while (!folder.empty() && folder.find('/') != std::string::npos && !is_internal_path(folder)) {
      auto safe = binder::is_safe_relative_path(store.files, folder);
      if (!safe || !*safe) break;
      auto entries = project::list_dir(store.files, folder);
      if (!entries || !entries->empty()) break;
      if (auto done = project::remove_dir(store.files, folder); !done) {
        util::warn(fmt::format("{} not removed: {}", folder, done.error().message()));
        break;
      }
      folder = parent_of(folder);
    }
  }
}

struct FilesRestored {
  std::vector<DocChange> changed;
  std::vector<WrittenBlob> written;
};

// The file phase of a whole-project restore, the store locked by the caller.
Result<FilesRestored> restore_files(ProjectStore& store, const std::vector<TreeBlob>& target,
                                    const std::vector<TreeBlob>& current_list,
                                    const std::unordered_map<std::string, std::string>& current, GitHistory& git) {
  std::unordered_map<std::string, std::string> hashes_before;
  for (const auto& [id, entry] : store.index.entries) {
    if (const DocEntry* d = entry.doc()) hashes_before.emplace(id, d->hash);
  }
  std::vector<UndoEntry> undo;
  std::vector<std::string> removed;
  std::vector<WrittenBlob> written_files;
  std::set<std::string> target_paths;
  std::set<std::string> made_parents;
  std::vector<UndoEntry> pending_undo;
  std::vector<std::pair<std::string, std::string>> writes;
  std::vector<const std::string*> written_blobs;
  // The blobs a restore may write are read side by side up front; any not
  // read there is read in turn below, which reports its failure.
  std::vector<std::string> wanted;
  std::vector<std::size_t> slot(target.size(), wanted.max_size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (!target[i].regular || is_internal_path(target[i].path)) continue;
    slot[i] = wanted.size();
    wanted.push_back(target[i].blob);
  }
  // The blobs and the files now are read at the same time, each side by side.
  std::vector<std::optional<std::string>> read_ahead;
  std::vector<FoundNow> found;
  parallel::for_each_index(2, 2, [&](std::size_t k) {
    if (k == 0) {
      read_ahead = read_blobs_side_by_side(git, wanted);
    } else {
      found = look_side_by_side(store, target, current);
    }
  });
  auto run = [&]() -> Result<void> {
    for (std::size_t i = 0; i < target.size(); ++i) {
      const TreeBlob& blob = target[i];
      target_paths.insert(blob.path);
      if (is_internal_path(blob.path)) {
        util::warn(fmt::format("{} not restored: it is Zazuv's or Git's own", blob.path));
        continue;
      }
      FoundNow& seen = found[i];
      const bool safe =
          seen.safe ? TRY(std::move(*seen.safe)) : TRY(binder::is_safe_relative_path(store.files, blob.path));
      if (!safe) {
        util::warn(fmt::format("{} not restored: its path runs through a link", blob.path));
        continue;
      }
      // Only plain files come back: a link kept in the history is not made
      // into a file that could point the writer's text anywhere.
      if (!blob.regular) {
        util::warn(fmt::format("{} not restored: it is a link in that version", blob.path));
        continue;
      }
      std::optional<std::string>& ahead = read_ahead[slot[i]];
      std::string bytes = ahead ? std::move(*ahead) : TRY(git_or_fail(git, read_blob_text(git, blob.blob)));
      const std::optional<std::string> now =
          seen.now ? TRY(std::move(*seen.now)) : TRY(project::read_optional(store.files, blob.path));
      if (now && *now == bytes) continue;
      if (now && !seen.held && !same_blob_on_disk(current, blob.path, now)) {
        util::warn(fmt::format("{} not restored: history does not hold it as it is now", blob.path));
        continue;
      }
      const std::string parent = parent_of(blob.path);
      if (!parent.empty() && !made_parents.contains(parent)) {
        const auto info = TRY(project::stat(store.files, parent));
        if (!info) TRY(project::create_dir_all(store.files, parent));
        made_parents.insert(parent);
      }
      pending_undo.push_back(UndoEntry{blob.path, now});
      writes.emplace_back(blob.path, std::move(bytes));
      written_blobs.push_back(&blob.blob);
    }
    // The version made after the restore holds these blobs: their summaries
    // come from the bytes read here, not from reading each blob again.
    std::vector<std::pair<std::string, std::string_view>> texts;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (writes[i].first.ends_with(".md")) texts.emplace_back(*written_blobs[i], writes[i].second);
    }
    remember_doc_summaries(git, texts);
    // The files are written together: the disk is flushed once and each
    // folder once, not twice a file. Those written are undone should any
    // of them fail.
    const std::vector<Result<void>> written = project::write_files(store.files, writes);
    std::optional<CoreError> failed;
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (written[i]) {
        undo.push_back(std::move(pending_undo[i]));
        written_files.push_back(WrittenBlob{writes[i].first, *written_blobs[i], writes[i].second.size()});
      } else if (!failed) {
        failed = written[i].error();
      }
    }
    if (failed) return fail(std::move(*failed));
    for (const TreeBlob& blob : current_list) {
      if (target_paths.contains(blob.path)) continue;
      if (is_internal_path(blob.path)) {
        util::warn(fmt::format("{} not removed: it is Zazuv's or Git's own", blob.path));
        continue;
      }
      if (!TRY(binder::is_safe_relative_path(store.files, blob.path))) {
        util::warn(fmt::format("{} not removed: its path runs through a link", blob.path));
        continue;
      }
      const std::optional<std::string> now = TRY(project::read_optional(store.files, blob.path));
      if (!now) continue;
      if (!same_blob_on_disk(current, blob.path, now)) {
        util::warn(fmt::format("{} not removed: history does not hold it as it is now", blob.path));
        continue;
      }
      TRY(project::remove_file(store.files, blob.path));
      undo.push_back(UndoEntry{blob.path, now});
      removed.push_back(blob.path);
    }
    return {};
  };
  if (auto done = run(); !done) {
    undo_changes(store, undo);
    return fail(done.error());
  }
  remove_empty_parents(store, removed);
  const bool project_file = std::any_of(undo.begin(), undo.end(), [](const UndoEntry& u) {
    return u.path == "zazuv.yaml";
  });
  if (project_file) {
    if (auto reloaded = project::reload_project_file(store); !reloaded) {
      util::warn(fmt::format("zazuv.yaml not reloaded after a restore: {}", reloaded.error().message()));
    }
  }
  // Where the restore only put other bodies under the same front matter,
  // the index takes them in from the bytes written; else the project is
  // read again.
  if (!removed.empty() || !project::take_written_bodies(store, writes)) (void)project::rescan(store);
  FilesRestored restored;
  for (const std::string& id : doc_order(store.index)) {
    const IndexEntry& entry = store.index.entries.at(id);
    const DocEntry* d = entry.doc();
    if (!d) continue;
    auto before = hashes_before.find(id);
    if (before == hashes_before.end() || before->second != d->hash) {
      restored.changed.push_back(DocChange{id, d->hash, d->counts});
    }
  }
  restored.written = std::move(written_files);
  return restored;
}

// A document's body put back, the file read again under the write lock:
// only over a text the newest version (the checkpoint just made) holds as
// it is, so a text another program saved since is refused rather than
// replaced, as a whole-project restore leaves such a file alone.
Result<std::optional<DocChange>> restore_body(ProjectStore& store, GitHistory& git, const std::string& id,
                                              std::string_view body) {
  const IndexEntry* node = TRY(store::node_by_id(store.index, id));
  TRY(binder::require_document(*node));
  const std::string path = node->path;
  const project::WriteLock writes = TRY(project::lock_writes(store.files, path));
  const std::optional<std::string> now = TRY(project::read_optional(store.files, path));
  if (now && !TRY(git_or_fail(git, head_holds(git, path, *now)))) return fail(CoreError::Conflict(path));
  return project::replace_body(store, id, body);
}

std::vector<TreeBlob> without_stats(std::vector<TreeBlob> blobs) {
  std::erase_if(blobs, [](const TreeBlob& b) { return is_stats_path(b.path); });
  return blobs;
}

Result<RestoreResult> restore_locked(ProjectHandle& handle, const std::optional<std::string>& doc_id,
                                     const std::string& commit) {
  GitHistory* git = TRY(require_history(handle));
  // Held to the end: no other program's version comes between the
  // checkpoint, the files put back and the restore's own version.
  const VersionLock versions = TRY(lock_versions(handle));
  if (!commit_exists(*git, commit)) return fail(CoreError::NotFound(std::string(kThatVersion)));
  if (doc_id) {
    {
      StoreGuard store = project::lock_store_via_handle(handle);
      const IndexEntry* node = TRY(store::node_by_id(store->index, *doc_id));
      TRY(binder::require_document(*node));
    }
    if (!TRY(body_at_version(*git, commit, *doc_id))) {
      return fail(CoreError::NotFound(fmt::format("this scene in {}", kThatVersion)));
    }
  }
  RestoreResult result;
  result.checkpoint = TRY(checkpoint_locked(handle, CheckpointReason::before_restore));
  git = TRY(require_history(handle));
  const VersionDetails details = TRY(git_or_fail(*git, read_version_cached(*git, commit)));
  if (doc_id) {
    const std::optional<std::string> body = TRY(body_at_version(*git, commit, *doc_id));
    StoreGuard store = project::lock_store_via_handle(handle);
    if (auto change = TRY(restore_body(*store, *git, *doc_id, body.value_or("")))) {
      result.changed.push_back(std::move(*change));
    }
  } else {
    const std::vector<TreeBlob> target = without_stats(TRY(git_or_fail(*git, list_tree_blobs(*git, details.tree))));
    std::vector<TreeBlob> current_list;
    if (const auto head = head_commit_id(*git)) {
      const std::string head_tree = TRY(git_or_fail(*git, commit_tree_id(*git, *head)));
      current_list = without_stats(TRY(git_or_fail(*git, list_tree_blobs(*git, head_tree))));
    }
    std::unordered_map<std::string, std::string> current;
    for (const TreeBlob& b : current_list) current.emplace(b.path, b.blob);
    StoreGuard store = project::lock_store_via_handle(handle);
    // One write lock for every file: each is read under it, compared with
    // what the history holds and written before another program's write
    // can come between, and the index told of them before one can either.
    const project::WriteLock writes = TRY(project::lock_writes(store->files, ""));
    FilesRestored restored = TRY(restore_files(*store, target, current_list, current, *git));
    result.changed = std::move(restored.changed);
    // The files just written hold their blobs' bytes: they go into the index
    // under those ids, while the store is still locked and nothing else
    // writes them. Should that fail, staging reads and hashes them as ever.
    (void)stage_written_blobs(*git, restored.written);
  }
  result.version = TRY(commit_version(handle, VersionKind::restore, std::nullopt, details.title, false));
  StoreGuard store = project::lock_store_via_handle(handle);
  result.tree = store::binder_tree(store->index);
  return result;
}

}  // namespace

Result<Version> make_snapshot(ProjectHandle& handle, const std::optional<std::string>& title) {
  std::optional<std::string> kept;
  if (title) {
    kept = unicode::trim_white_space(*title);
    if (kept->empty()) kept.reset();
  }
  std::unique_lock lock = lock_history(handle);
  // The tag too: a snapshot of another program in the same minute takes the
  // next name instead of failing on this one's.
  const VersionLock versions = TRY(lock_versions(handle));
  {
    StoreGuard store = project::lock_store_via_handle(handle);
    flush_pending_stats(*store);
  }
  const std::optional<Version> made = TRY(commit_version(handle, VersionKind::snapshot, std::nullopt, kept, true));
  if (!made) return fail(history_unavailable());
  GitHistory* git = TRY(require_history(handle));
  const VersionDetails details = TRY(git_or_fail(*git, read_version_cached(*git, made->id)));
  TRY(git_or_fail(*git, tag_snapshot(*git, made->id, kept, details.time, device(handle))));
  return *made;
}

Result<RestoreResult> restore_version(ProjectHandle& handle, const std::optional<std::string>& doc_id,
                                      std::string_view version) {
  const std::string commit = TRY(parse_version_id(version));
  Result<RestoreResult> result;
  {
    std::unique_lock lock = lock_history(handle);
    result = restore_locked(handle, doc_id, commit);
  }
  codex::refresh_mentions_and_emit(handle);
  return result;
}

}  // namespace zazuv::history
