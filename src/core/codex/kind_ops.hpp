#pragma once
// Creating, changing and deleting custom codex kinds: the `codex_kinds`
// list of the project file, the entries and templates of a deleted kind
// moved to another kind, and its emptied folder removed.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/project/project_file/project_defs.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/codex_kind_move.hpp"
#include "core/project/records/project_info.hpp"

namespace zazuv::kinds {

Result<CodexKindMade> create_kind(ProjectHandle& handle, std::string_view name, Ink color);
Result<ProjectInfo> set_kind(ProjectHandle& handle, std::string_view slug, const CodexKindPatch& patch);
Result<ProjectInfo> delete_kind(ProjectHandle& handle, std::string_view slug, const std::optional<CodexKindMove>& move_to);
// With the lock held: the definition dropped from the project file and the
// kind's folder removed when it holds nothing but the desktop's own files.
Result<void> delete_kind_folder(ProjectStore& store, std::string_view slug);

}  // namespace zazuv::kinds
