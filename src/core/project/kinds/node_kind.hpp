#pragma once
// The codex kind of a binder node: read from the path of a document in a
// kind folder, or, once the document is in the trash, from the folder id it
// keeps in `trashed_from`.

#include <optional>
#include <string_view>

#include "core/project/binder/binder_index.hpp"
#include "core/project/kinds/codex_kind.hpp"

namespace zazuv::codex {

// The kind word of an entry document's path (custom for any custom kind).
std::optional<CodexKind> path_kind(std::string_view path);
// The kind word of a kind id (custom for any valid "codex-custom-" id).
std::optional<CodexKind> kind_tag_of_id(std::string_view id);
// None for a folder; for a document outside the trash the kind of its path;
// for a trashed document the kind named by its `trashed_from`.
std::optional<CodexKind> node_kind(const IndexEntry& entry);
// The node is a codex entry, in its kind folder or in the trash.
bool is_codex_entry(const IndexEntry& entry);

}  // namespace zazuv::codex
