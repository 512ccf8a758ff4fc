#pragma once
// The view of the open project that AI work reads: the manuscript's scenes
// with the codex entries each names, the codex entries with their texts,
// and the manuscript folders, each read from the store under its own short
// lock.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "core/ai/project_view.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/binder_node.hpp"

namespace zazuv::view {

// The text after the front matter, ill-formed UTF-8 replaced; none when the
// file cannot be read.
std::optional<std::string> read_body(const FileAccess& fa, const std::filesystem::path& root, std::string_view path);
// Every folder of the tree, parent before children, depth first.
void collect_folders(const BinderNode& node, std::vector<ai::ViewFolder>& out);
// Every document of the tree in binder order.
void collect_documents(const BinderNode& node, std::vector<const BinderNode*>& out);

Result<ai::ProjectView> from_open_project(ProjectHandle& handle, const FileAccess& fa);

}  // namespace zazuv::view

namespace zazuv::binder {
// The ids of the node and everything below it.
void collect_node_ids(const BinderNode& node, std::set<std::string>& out);
}  // namespace zazuv::binder
