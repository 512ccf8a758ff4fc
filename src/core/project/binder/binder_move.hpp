#pragma once
// Renaming a node (its title), renaming its file after the title, and
// moving it under another folder or to another place among its siblings.
// Each runs in the binder frame and answers with the tree after the change.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "core/project/records/binder_node.hpp"

namespace zazuv {
struct ProjectHandle;
struct ProjectStore;
}  // namespace zazuv

namespace zazuv::binder {

Result<BinderTree> rename_node(ProjectHandle& handle, std::string_view id, std::string_view title);
Result<BinderTree> move_node(ProjectHandle& handle, std::string_view id, std::string_view parent,
                             std::uint32_t index);

// The work of each, with the store locked.
Result<void> rename_node_locked(ProjectStore& store, std::string_view id, std::string_view title);
Result<void> move_node_locked(ProjectStore& store, std::string_view id, std::string_view parent,
                              std::uint32_t index);

}  // namespace zazuv::binder

namespace zazuv::project {

Result<BinderTree> rename_file(ProjectHandle& handle, std::string_view id);
Result<void> rename_file_locked(ProjectStore& store, std::string_view id);

}  // namespace zazuv::project
