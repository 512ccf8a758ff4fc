#pragma once
// Which part of the project folder a binder node belongs to, and moving a
// node's paths in the index after its file or folder moved on disk.

#include <string_view>

#include "core/project/binder/binder_index.hpp"
#include "core/project/kinds/codex_kind.hpp"

namespace zazuv::binder {

// A codex entry (codex::is_codex_entry), or the `codex` folder or a folder
// below it.
bool is_codex_node(const IndexEntry& entry);
// Gives the node the new path, every node below it the same new prefix, and
// all of them the in-trash mark.
void rebase_paths(BinderIndex& index, std::string_view id, std::string_view new_path, bool in_trash);

}  // namespace zazuv::binder
