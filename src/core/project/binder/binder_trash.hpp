#pragma once
// Moving a node with everything below it into `trash/`, and back.

#include <string_view>

#include "base/error.hpp"
#include "core/project/records/binder_node.hpp"

namespace zazuv {
struct ProjectHandle;
struct ProjectStore;
}  // namespace zazuv

namespace zazuv::trash {

// The bodies of `node_trash` and `node_restore`: the binder frame around the
// locked forms.
Result<BinderTree> trash_node(ProjectHandle& handle, std::string_view id);
Result<BinderTree> restore_node(ProjectHandle& handle, std::string_view id);

Result<void> trash_node_locked(ProjectStore& store, std::string_view id);
Result<void> restore_node_locked(ProjectStore& store, std::string_view id);

}  // namespace zazuv::trash
