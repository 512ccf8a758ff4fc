#pragma once
// The pieces of deleting trashed items for good: which item may be deleted,
// which ids go with it, and deleting its files, keeping aside (under
// ".zazuv/kept") every file the history does not hold.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/hooks/history_hooks.hpp"

namespace zazuv {
struct ProjectFiles;
struct ProjectStore;
}

namespace zazuv::trash {

// The entry of a top-level trash item. NotFound for an unknown id; Invalid
// "{} is not in the trash" for the manuscript root or a live node, and "{} is
// inside a trashed folder: delete the folder" for a node below a trashed one.
Result<const IndexEntry*> require_top_level_item(const BinderIndex& index, std::string_view id);
// Appends the id, then each child's subtree in child order (depth first).
void collect_subtree_ids(const BinderIndex& index, std::string_view id, std::vector<std::string>& out);

// How the file now at the path stands to the history's newest version (see
// history::head_holds_file): asked only of regular files.
using HeldAsIs = std::function<Result<history::HeadMatch>(const ProjectFiles& files, std::string_view path)>;

// Deletes one path below "trash/" (refusing any other): links removed as
// links, folders emptied with their `_folder.yaml` last. Without a history
// (`held` none) a file is removed; with one it is removed only when the
// history holds it as the disk holds it now, compared under the write lock
// the caller holds, so that a file another program wrote after the
// checkpoint is not lost. Any other file, and anything that is not a
// regular file (a pipe, a socket, a device), is kept (see keep_file), never
// read, and its kept path appended to `kept`.
Result<void> delete_path(ProjectStore& store, std::string_view path, const std::optional<HeldAsIs>& held,
                         std::string_view kept_root, std::vector<std::string>& kept);
// Moves a trashed file to the kept root, under its path below "trash/" with
// a name made free there; gives the kept path. Never replaces a file.
Result<std::string> keep_file(ProjectStore& store, std::string_view path, std::string_view kept_root,
                              std::string_view rest);

}  // namespace zazuv::trash
