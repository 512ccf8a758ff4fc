#pragma once
// The document changes between two binder indexes, the rescan that reports
// them, and the paths of a watcher's batch brought back under the root.

#include <filesystem>
#include <optional>
#include <vector>

#include "core/project/project_store.hpp"

namespace zazuv::watch {

// The documents whose content hash or path changed, or that went, in id
// order; then one tree change when the binder looks different.
std::vector<DocChangeRow> changed_docs(const BinderIndex& before, const BinderIndex& after);
// A rescan, and its changes as events (none when it failed).
std::vector<ProjectEvent> rescan_changes(ProjectStore& store);
// What `path` holds below `dir`, compared piece by piece (empty for `dir`
// itself); none when it does not lie there.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& dir, const std::filesystem::path& path);
// A path the watcher reported under the root's canonical form (through a
// linked folder, say) as the same path under the root; others unchanged.
std::filesystem::path rebase_path(const std::filesystem::path& root,
                                  const std::optional<std::filesystem::path>& canonical_root,
                                  const std::filesystem::path& path);

}  // namespace zazuv::watch
