#pragma once
// Making a new document or folder inside a manuscript folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/project/frontmatter/front_matter.hpp"
#include "core/project/records/binder_node.hpp"
#include "core/project/records/meta_patch.hpp"

namespace zazuv {
struct ProjectStore;
struct ProjectHandle;
}  // namespace zazuv

namespace zazuv::binder {

// Under the store lock: the creation, the tree, the codex refresh and the
// pending events (delivered after the lock is released, also on failure).
Result<CreatedNode> create_node_op(ProjectHandle& handle, std::string_view parent, NodeKind kind,
                                   std::string_view title, std::optional<std::uint32_t> index,
                                   std::optional<std::string> template_id, std::optional<MetaPatch> patch);
// The same without initial metadata (the guide builder).
Result<CreatedNode> create_node_locked(ProjectHandle& handle, std::string_view parent, NodeKind kind,
                                       std::string_view title, std::optional<std::uint32_t> index,
                                       std::optional<std::string> template_id);
// The creation itself; the store must be locked. Gives the new id.
Result<std::string> create_node(ProjectStore& store, std::string_view parent, NodeKind kind,
                                std::string_view title, std::optional<std::uint32_t> index,
                                const std::optional<std::string>& template_id, const std::optional<MetaPatch>& patch);

// Refuses a zero target, blank keywords, labels, statuses and meta keys.
Result<void> validate_meta(const MetaPatch& patch);
// The local date of the project's clock, "%Y-%m-%d".
std::string today(const ProjectStore& store);

}  // namespace zazuv::binder
