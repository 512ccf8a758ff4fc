#include "core/project/binder/binder_move.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/naming.hpp"
#include "core/project/binder/binder_op.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/binder/folder_order.hpp"
#include "core/project/documents/doc_meta_edit.hpp"
#include "core/project/binder/node_scope.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"

namespace zazuv {

namespace {

std::string folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

CoreError codex_move_refusal() { return CoreError::Invalid("Codex entries move with codex_set (kind)"); }

// A folder without its folder file has an id drawn from its path, which a
// move or a new name would change (and each program would draw its own):
// the file is written first, from the index's record, so that the id goes
// along. Not while the project waits for its first sync, when no missing
// folder file is written.
Result<void> keep_folder_id(ProjectStore& store, const IndexEntry& node) {
  const FolderPart* folder = node.folder();
  if (folder == nullptr || !folder->no_folder_file) return {};
  return project::edit_node_meta(
      store, node, node.path, [](FrontMatter&) {}, project::WhileFirstSync::skip);
}

}  // namespace

namespace binder {

Result<void> rename_node_locked(ProjectStore& store, std::string_view id, std::string_view title_in) {
  const std::string title = TRY(project::require_title(title_in));
  const IndexEntry* entry = TRY(store::node_by_id(store.index, id));
  // Held over the reload too, so the index takes exactly what was written.
  const project::WriteLock lock = TRY(project::lock_writes(store.files, entry->path));
  TRY(project::edit_node_meta(store, *entry, entry->path, [&](FrontMatter& fm) { fm.title = title; }));
  return project::load_doc(store, id);
}

Result<void> move_node_locked(ProjectStore& store, std::string_view id, std::string_view parent_id,
                              std::uint32_t index) {
  const IndexEntry* node = TRY(store::node_by_id(store.index, id));
  if (node->id == store.index.root) return fail(CoreError::Invalid("the manuscript root cannot move"));
  if (is_codex_node(*node)) return fail(codex_move_refusal());
  const IndexEntry* target = TRY(store::node_by_id(store.index, parent_id));
  if (is_codex_node(*target)) return fail(codex_move_refusal());
  if (research::node_in_research(store.index, node->id) || research::node_in_research(store.index, target->id)) {
    return fail(CoreError::Invalid("research notes stay in research/ (research_remove)"));
  }
  if (node->in_trash) return fail(CoreError::Invalid(fmt::format("{} is in the trash; restore it", id)));
  TRY(require_folder(store.index, parent_id));
  if (is_within(store.index, target->id, node->id)) {
    return fail(CoreError::Invalid("cannot move a folder into itself"));
  }

  std::vector<std::string> children = target->children;
  std::erase(children, node->id);
  const std::size_t at = std::min<std::size_t>(index, children.size());
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), node->id);
  const std::string node_id = node->id;
  const std::string target_id = target->id;

  if (node->parent == target_id) {
    if (children != target->children) TRY(project::write_folder_order(store, target_id, children, node_id));
  } else {
    const SplitName split = split_doc_name(*node);
    const std::vector<std::string> names = TRY(project::list_dir_names(store.files, target->path));
    const std::string new_path = join_path(target->path, naming::unique_name(split.stem, split.extension, names));
    const std::string old_parent = node->parent.value_or(std::string());
    const IndexEntry* before = TRY(store::node_by_id(store.index, old_parent));
    std::vector<std::string> old_siblings = before->children;
    std::erase(old_siblings, node_id);
    // From the move to the last order written: a write of the document by
    // another program lands before the move or finds it gone, never at the
    // old path after the file left it.
    const project::WriteLock lock = TRY(project::lock_writes(store.files, node->path));
    TRY(keep_folder_id(store, *node));
    // The name was free when the folder was listed; a file that has
    // appeared there since is never replaced.
    TRY(project::move_path_new(store.files, node->path, new_path));
    rebase_paths(store.index, node_id, new_path, false);
    store::set_parent(store.index, node_id, target_id);
    store::set_children(store.index, old_parent, old_siblings);
    TRY(project::write_folder_order(store, old_parent, old_siblings, node_id));
    TRY(project::write_folder_order(store, target_id, children, node_id));
  }
  store::set_children(store.index, target_id, std::move(children));
  (void)project::rescan(store);
  return {};
}

Result<BinderTree> rename_node(ProjectHandle& handle, std::string_view id, std::string_view title) {
  return run_tree_op(handle, [&](ProjectStore& s) { return rename_node_locked(s, id, title); });
}

Result<BinderTree> move_node(ProjectHandle& handle, std::string_view id, std::string_view parent,
                             std::uint32_t index) {
  return run_tree_op(handle, [&](ProjectStore& s) { return move_node_locked(s, id, parent, index); });
}

}  // namespace binder

namespace project {

Result<void> rename_file_locked(ProjectStore& store, std::string_view id) {
  if (id == store.index.root) return fail(CoreError::Invalid("the manuscript folder keeps its name"));
  const IndexEntry* node = TRY(store::node_by_id(store.index, id));
  if (!node->is_doc() && (codex::is_codex_path(node->path) || research::node_in_research(store.index, node->id))) {
    return fail(CoreError::Invalid("Codex and research folders keep their names"));
  }
  const binder::SplitName split = binder::split_doc_name(*node);
  const std::string current = binder::file_name(*node);
  const std::string folder = folder_of(node->path);
  const std::string wanted = naming::title_stem(binder::node_title(*node));
  if (wanted + split.extension == current) return {};
  const std::string node_id = node->id;
  const bool in_trash = node->in_trash;
  {
    // A write of the document by another program lands before the move or
    // finds it gone, never at the old name after the file left it.
    const WriteLock lock = TRY(lock_writes(store.files, node->path));
    TRY(keep_folder_id(store, *node));
    std::vector<std::string> names = TRY(list_dir_names(store.files, folder));
    std::erase(names, current);
    const std::string name = naming::unique_name(wanted, split.extension, names);
    if (name == current) return {};
    const std::string new_path = binder::join_path(folder, name);
    TRY(move_path_new(store.files, node->path, new_path));
    binder::rebase_paths(store.index, node_id, new_path, in_trash);
  }
  (void)rescan(store);
  return {};
}

Result<BinderTree> rename_file(ProjectHandle& handle, std::string_view id) {
  return binder::run_tree_op(handle, [&](ProjectStore& s) { return rename_file_locked(s, id); });
}

}  // namespace project

}  // namespace zazuv
