#include "core/trash/purge.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/assets/store/ref_counts.hpp"
#include "core/project/binder/binder_tree.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"
#include "core/project/binder/trash_delete.hpp"
#include "core/project/watch/catch_up.hpp"

namespace zazuv {


namespace trash {

std::string kept_stamp(const ProjectStore& store) {
  const stats::LocalTime now = store.clock ? store.clock->now() : stats::now_local();
  const stats::CivilTime c = stats::civil_of(now);
  return fmt::format("{:04}-{:02}-{:02} {:02}.{:02}.{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

namespace {

// The deletion itself, with the store locked again after the checkpoint.
Result<TrashDeleted> delete_items(ProjectStore& store, const std::vector<std::string>& items, bool named,
                                  std::optional<Version> checkpoint, const std::optional<HeldAsIs>& held) {
  const std::string kept_root = ".zazuv/kept/" + kept_stamp(store);
  TrashDeleted reply;
  reply.checkpoint = std::move(checkpoint);
  // Each file is looked at and removed (or kept) under the write lock, with
  // the index caught up with other programs first: an item another program
  // restored or deleted meanwhile is left alone, one it moved is found where
  // it is, and a write of a file by another program lands before that look,
  // so a file changed since the checkpoint is kept, or finds the file gone.
  std::optional<project::WriteLock> lock(TRY(project::lock_binder(store, "trash")));
  if (named) TRY(require_top_level_item(store.index, items.front()));
  std::vector<std::string> still;
  for (const std::string& item : items) {
    if (std::ranges::find(store.index.trash, item) != store.index.trash.end()) still.push_back(item);
  }
  for (const std::string& item : still) collect_subtree_ids(store.index, item, reply.removed);
  std::set<std::string> candidates;
  for (const std::string& id : reply.removed) {
    auto it = store.index.entries.find(id);
    if (it == store.index.entries.end() || !it->second.is_doc()) continue;
    const DocEntry& doc = *it->second.doc();
    for (std::string& p : assets::doc_assets(it->second.path, doc.front, doc.body)) candidates.insert(std::move(p));
  }
  {
    for (const std::string& item : still) {
      auto it = store.index.entries.find(item);
      if (it == store.index.entries.end()) continue;
      const std::string path = it->second.path;
      if (auto done = delete_path(store, path, held, kept_root, reply.kept); !done) {
        util::warn(fmt::format("trash delete stopped at {}: {}", project::display_path(store.files, path),
                               project::error_text(store.files, done.error())));
        (void)project::rescan(store);
        return fail(std::move(done).error());
      }
    }
    (void)project::rescan(store);
  }
  lock.reset();
  const auto counts = assets::ref_counts(store);
  for (const std::string& p : candidates) {
    auto c = counts.find(p);
    if (c != counts.end() && c->second > 0) continue;
    auto info = project::stat(store.files, p);
    if (info && *info) reply.unused_assets.push_back(p);
  }
  reply.tree = store::binder_tree(store.index);
  return reply;
}

}  // namespace

Result<TrashDeleted> purge(ProjectHandle& handle, const std::optional<std::string>& id) {
  auto history = history::lock_history(handle);
  std::vector<std::string> items;
  {
    StoreGuard store = project::lock_store_via_handle(handle);
    (void)project::catch_up_if_moved(*store);
    if (id) {
      TRY(require_top_level_item(store->index, *id));
      items.push_back(*id);
    } else {
      items = store->index.trash;
    }
    if (items.empty()) {
      TrashDeleted reply;
      reply.tree = store::binder_tree(store->index);
      return reply;
    }
  }
  // What the history holds is read from HEAD's tree whether or not the
  // checkpoint made a commit: a file it lacks is kept, never lost. Only a
  // project without history deletes outright.
  std::optional<Version> checkpoint =
      TRY(history::checkpoint_always_if_open(handle, CheckpointReason::before_delete));
  const history::HeldPaths history_files = TRY(history::head_tree_paths(handle));
  std::optional<HeldAsIs> held;
  if (history_files) {
    held = [&](const ProjectFiles& files, std::string_view path) -> Result<history::HeadMatch> {
      if (!history_files->contains(std::string(path))) return history::HeadMatch::differs;
      return history::head_holds_file(handle, files, path);
    };
  }
  StoreGuard store = project::lock_store_via_handle(handle);
  return delete_items(*store, items, id.has_value(), std::move(checkpoint), held);
}

Result<TrashDeleted> delete_from_trash(ProjectHandle& handle, std::string_view id) {
  auto reply = purge(handle, std::string(id));
  codex::refresh_mentions_and_emit(handle);
  return reply;
}

Result<TrashDeleted> empty_trash(ProjectHandle& handle) {
  auto reply = purge(handle, std::nullopt);
  codex::refresh_mentions_and_emit(handle);
  return reply;
}

}  // namespace trash

}  // namespace zazuv
