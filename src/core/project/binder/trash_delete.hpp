#pragma once
// The pieces of deleting trashed items for good: which item may be deleted,
// which ids go with it, and deleting its files, keeping aside (under
// ".zazuv/kept") every file the history does not hold.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "core/project/binder/binder_index.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::trash {

// The entry of a top-level trash item. NotFound for an unknown id; Invalid
// "{} is not in the trash" for the manuscript root or a live node, and "{} is
// inside a trashed folder: delete the folder" for a node below a trashed one.
Result<const IndexEntry*> require_top_level_item(const BinderIndex& index, std::string_view id);
// Appends the id, then each child's subtree in child order (depth first).
void collect_subtree_ids(const BinderIndex& index, std::string_view id, std::vector<std::string>& out);

// Deletes one path below "trash/" (refusing any other): links removed as
// links, folders emptied with their `_folder.yaml` last. A file is removed
// when there is no history set or the set holds its path; otherwise it is
// kept (see keep_file) and its kept path appended to `kept`.
Result<void> delete_path(ProjectStore& store, std::string_view path,
                         const std::optional<std::unordered_set<std::string>>& history_files,
                         std::string_view kept_root, std::vector<std::string>& kept);
// Moves a trashed file to the kept root, under its path below "trash/" with
// a name made free there; gives the kept path. Never replaces a file.
Result<std::string> keep_file(ProjectStore& store, std::string_view path, std::string_view kept_root,
                              std::string_view rest);

}  // namespace zazuv::trash
