/*
 * Deletes a path below the trash folder depth first, moving aside files that the caller's check
 * does not find to be the same as what History holds. The lookup helpers check that an id is a
 * top-level trash item and gather the ids below it; the index itself is left unchanged throughout.
 * A failure stops the walk at once, and whatever was already removed or moved stays so.
 */
#include "core/project/binder/trash_delete.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/naming.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::trash {

namespace {

constexpr std::string_view kTrashPrefix = "trash/";

// The prefix alone is not enough: "trash/a/../../x" begins correctly but leads out of the trash,
// so a ".." segment is refused. Only whole segments count, so a file named "..a" passes. The trash
// folder itself is refused too.
bool is_below_trash(std::string_view path) {
  if (!path.starts_with(kTrashPrefix) || path.size() == kTrashPrefix.size()) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    // With no further slash the end of the path stands in, so the last segment is checked as well
    // before the loop ends.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (path.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::string folder_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// The name split at its last '.'; a leading dot starts no extension.
std::pair<std::string, std::string> split_at_last_dot(std::string_view name) {
  // "a.tar.gz" gives "a.tar" and ".gz": the extension keeps its dot.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::string()};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

}  // namespace

Result<const IndexEntry*> require_top_level_item(const BinderIndex& index, std::string_view id) {
  const IndexEntry* e = TRY(store::node_by_id(index, id));
  if (e->id == index.root || !e->in_trash) return fail(CoreError::Invalid(fmt::format("{} is not in the trash", id)));
  if (std::ranges::find(index.trash, e->id) == index.trash.end()) {
    return fail(CoreError::Invalid(fmt::format("{} is inside a trashed folder: delete the folder", id)));
  }
  return e;
}

// Parents come before their children, and the starting id is added even when the index has no
// entry for it.
void collect_subtree_ids(const BinderIndex& index, std::string_view id, std::vector<std::string>& out) {
  out.emplace_back(id);
  auto it = index.entries.find(std::string(id));
  if (it == index.entries.end()) return;
  for (const std::string& child : it->second.children) collect_subtree_ids(index, child, out);
}

// The folders in `rest` are recreated below `kept_root`: "Part/Scene.md" goes to "Part/Scene.md"
// under that root, or to a free variant of the name if it is taken. Returns the path actually
// used.
Result<std::string> keep_file(ProjectStore& store, std::string_view path, std::string_view kept_root,
                              std::string_view rest) {
  const std::string rest_folder = folder_part(rest);
  const std::string folder = rest_folder.empty() ? std::string(kept_root) : binder::join_path(kept_root, rest_folder);
  TRY(project::create_dir_all(store.files, folder));
  const std::vector<std::string> names = TRY(project::list_dir_names(store.files, folder));
  const std::size_t slash = rest.rfind('/');
  const auto [stem, ext] = split_at_last_dot(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
  const std::string target = binder::join_path(folder, naming::unique_name(stem, ext, names));
  TRY(project::move_path_new(store.files, path, target));
  return target;
}

Result<void> delete_path(ProjectStore& store, std::string_view path, const std::optional<HeldAsIs>& held,
                         std::string_view kept_root, std::vector<std::string>& kept) {
  if (!is_below_trash(path)) {
    return fail(CoreError::Invalid(
        fmt::format("{} is not below the trash folder", project::display_path(store.files, path))));
  }
  // Tested before the directory branch, so a link to a folder is removed itself and the walk never
  // enters its target.
  if (TRY(project::is_link(store.files, path))) return project::remove_link(store.files, path);
  const std::optional<DirEntry> info = TRY(project::stat(store.files, path));
  // A path that is already gone counts as deleted.
  if (!info) return {};
  if (info->is_dir) {
    std::vector<std::string> names = TRY(project::list_dir_names(store.files, path));
    // The folder's own file goes last, so if deleting a child fails, the folder that remains still
    // has its metadata and order.
    std::ranges::stable_partition(names, [](const std::string& n) { return n != "_folder.yaml"; });
    for (const std::string& name : names) {
      TRY(delete_path(store, fmt::format("{}/{}", path, name), held, kept_root, kept));
    }
    return project::remove_dir(store.files, path);
  }
  // Without a check to consult, files are removed outright and nothing is kept.
  if (!held) return project::remove_file(store.files, path);
  // Anything that is neither a directory nor a regular file is not passed to the check; it counts
  // as different and is moved aside.
  const history::HeadMatch match = info->is_file ? TRY((*held)(store.files, path)) : history::HeadMatch::differs;
  if (match == history::HeadMatch::gone) return {};
  if (match == history::HeadMatch::same) return project::remove_file(store.files, path);
  // The prefix test at the top guarantees that this cut is in range: "trash/Part/Scene.md" leaves
  // "Part/Scene.md".
  const std::string kept_path = TRY(keep_file(store, path, kept_root, path.substr(kTrashPrefix.size())));
  util::warn(fmt::format("{} isn't in History: kept as {}", project::display_path(store.files, path),
                         project::display_path(store.files, kept_path)));
  kept.push_back(kept_path);
  return {};
}

}  // namespace zazuv::trash
