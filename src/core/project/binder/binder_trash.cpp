#include "core/project/binder/binder_trash.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/naming.hpp"
#include "core/project/binder/binder_op.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/binder/folder_order.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/documents/doc_meta_edit.hpp"
#include "core/project/binder/node_scope.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::trash {

namespace {

constexpr std::string_view kTrash = "trash";
constexpr std::string_view kCustomKindPrefix = "codex-custom-";

Result<void> ensure_folder(ProjectStore& store, std::string_view path) {
  const auto info = TRY(project::stat(store.files, path));
  if (!info) TRY(project::create_dir_all(store.files, path));
  return {};
}

// A free name for the node inside the folder, by its own stem.
Result<std::string> free_path_in(ProjectStore& store, const IndexEntry& node, std::string_view folder) {
  const binder::SplitName split = binder::split_doc_name(node);
  const std::vector<std::string> names = TRY(project::list_dir_names(store.files, folder));
  return binder::join_path(folder, naming::unique_name(split.stem, split.extension, names));
}

Result<void> set_trashed_from(ProjectStore& store, std::string_view id, std::optional<std::string> from) {
  const IndexEntry* entry = TRY(store::node_by_id(store.index, id));
  return project::edit_node_meta(
      store, *entry, entry->path, [&](FrontMatter& fm) { fm.trashed_from = from; }, project::WhileFirstSync::skip);
}

void set_stored_trashed_from(ProjectStore& store, std::string_view id, std::optional<std::string> from) {
  auto e = store::node_by_id_mut(store.index, id);
  if (!e) return;
  if (DocEntry* d = (*e)->doc()) {
    d->front.trashed_from = std::move(from);
  } else {
    (*e)->folder()->meta.front.trashed_from = std::move(from);
  }
}

// The kind of "codex-custom-<slug>", when the slug is valid.
std::optional<kinds::Kind> custom_kind_of(std::string_view id) {
  if (!id.starts_with(kCustomKindPrefix)) return std::nullopt;
  const std::string_view slug = id.substr(kCustomKindPrefix.size());
  if (!codex::is_valid_kind_slug(slug)) return std::nullopt;
  return kinds::Kind{std::nullopt, std::string(slug)};
}

// The folder a restored node goes back to.
Result<std::string> restore_target(ProjectStore& store, const std::optional<std::string>& from) {
  if (from) {
    if (binder::require_folder(store.index, *from)) return *from;
    if (auto kind = custom_kind_of(*from)) {
      TRY(project::create_dir_all(store.files, kinds::kind_folder(*kind)));
      (void)project::rescan(store);
      if (binder::require_folder(store.index, *from)) return *from;
    }
  }
  return store.index.root;
}

}  // namespace

Result<void> trash_node_locked(ProjectStore& store, std::string_view id) {
  if (id == store.index.root) return fail(CoreError::Invalid("the manuscript root cannot be trashed"));
  const IndexEntry* node = TRY(store::node_by_id(store.index, id));
  if (node->in_trash) return fail(CoreError::Invalid(fmt::format("{} is already in the trash", id)));
  if (!node->is_doc() && codex::is_codex_path(node->path)) {
    return fail(CoreError::Invalid("Codex folders cannot be trashed"));
  }
  if (research::node_in_research(store.index, node->id)) {
    return fail(CoreError::Invalid("research notes aren't trashed: use research_remove"));
  }
  const std::string node_id = node->id;
  const std::string parent_id = node->parent.value_or(std::string());
  const std::string old_path = node->path;
  TRY(ensure_folder(store, kTrash));
  const std::string trash_path = TRY(free_path_in(store, *node, kTrash));
  const IndexEntry* parent = TRY(store::node_by_id(store.index, parent_id));
  std::vector<std::string> old_siblings = parent->children;
  std::erase(old_siblings, node_id);

  // From the move to the last write: a write of the node by another program
  // lands before the move (and is carried along) or finds it gone, never at
  // the old path after the file left it nor between the read and the
  // write of its metadata.
  std::optional<project::WriteLock> lock(TRY(project::lock_writes(store.files, old_path)));
  // The trash name was free when listed; a file that appeared there since
  // is never replaced.
  TRY(project::move_path_new(store.files, old_path, trash_path));
  // Until the index is rebased the node's entry still names its old path;
  // the write-back reads and writes through the entry, so point it at the
  // new place first and back again on failure.
  auto point_at = [&](const std::string& path) { binder::rebase_paths(store.index, node_id, path, false); };
  auto undo = [&] {
    point_at(old_path);
    (void)project::move_path_new(store.files, trash_path, old_path);
    lock.reset();
    (void)project::rescan(store);
  };
  point_at(trash_path);
  if (auto w = set_trashed_from(store, node_id, parent_id); !w) {
    undo();
    return fail(std::move(w).error());
  }
  if (auto o = project::write_folder_order(store, parent_id, old_siblings, node_id); !o) {
    (void)set_trashed_from(store, node_id, std::nullopt);
    undo();
    return fail(std::move(o).error());
  }
  lock.reset();
  binder::rebase_paths(store.index, node_id, trash_path, true);
  store::set_parent(store.index, node_id, std::nullopt);
  store::set_children(store.index, parent_id, std::move(old_siblings));
  set_stored_trashed_from(store, node_id, parent_id);
  (void)project::rescan(store);
  return {};
}

Result<void> restore_node_locked(ProjectStore& store, std::string_view id) {
  const IndexEntry* node = TRY(store::node_by_id(store.index, id));
  if (std::ranges::find(store.index.trash, node->id) == store.index.trash.end()) {
    return fail(CoreError::Invalid(fmt::format("{} is not a top-level trash item", id)));
  }
  const std::string node_id = node->id;
  const std::optional<std::string> from = node->front().trashed_from;
  const std::string target_id = TRY(restore_target(store, from));
  // A rescan above may have rebuilt the index.
  node = TRY(store::node_by_id(store.index, node_id));
  const IndexEntry* target = TRY(store::node_by_id(store.index, target_id));
  TRY(ensure_folder(store, target->path));
  const std::string new_path = TRY(free_path_in(store, *node, target->path));
  std::vector<std::string> children = target->children;
  children.push_back(node_id);

  {
    // From the move to the last write, as for trashing.
    const project::WriteLock lock = TRY(project::lock_writes(store.files, node->path));
    // The name was free when listed; never replace what appeared since.
    TRY(project::move_path_new(store.files, node->path, new_path));
    binder::rebase_paths(store.index, node_id, new_path, false);
    store::set_parent(store.index, node_id, target_id);
    store::set_children(store.index, target_id, children);
    set_stored_trashed_from(store, node_id, std::nullopt);
    TRY(set_trashed_from(store, node_id, std::nullopt));
    TRY(project::write_folder_order(store, target_id, children, node_id));
  }
  (void)project::rescan(store);
  return {};
}

Result<BinderTree> trash_node(ProjectHandle& handle, std::string_view id) {
  return binder::run_tree_op(handle, [&](ProjectStore& s) { return trash_node_locked(s, id); });
}

Result<BinderTree> restore_node(ProjectHandle& handle, std::string_view id) {
  return binder::run_tree_op(handle, [&](ProjectStore& s) { return restore_node_locked(s, id); });
}

}  // namespace zazuv::trash
