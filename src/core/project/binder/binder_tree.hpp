#pragma once
// The binder as the interface draws it, built from the index on request:
// every node with its display title, metadata, counts, document type and
// compile flag, the manuscript first and then the trash.

#include <optional>
#include <string>
#include <string_view>

#include "core/project/binder/binder_index.hpp"
#include "core/project/records/binder_node.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::store {

// The manuscript root, then every top-level trash item in order; none of
// them inherits a default document type.
BinderTree binder_tree(const BinderIndex& index);
// The node and everything below it; `inherited_type` is the default type the
// folders above hand down. A child id missing from the index is left out.
BinderNode build_binder_node(const BinderIndex& index, std::string_view id,
                             const std::optional<std::string>& inherited_type);

}  // namespace zazuv::store

namespace zazuv::binder {

// Depth first, the node itself before its children; null when absent.
const BinderNode* find_node(const BinderNode& node, std::string_view id);
bool contains_document(const BinderNode& node);
// The tree of the open project, built under the store lock.
BinderTree tree_locked(ProjectHandle& handle);

}  // namespace zazuv::binder
