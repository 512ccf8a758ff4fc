#pragma once
// Snapshots and restores: a named, tagged version of the project as it is,
// and putting an older version back (one document's body, or the whole
// folder) without losing anything the history does not hold.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/restore_result.hpp"
#include "core/project/records/version.hpp"

namespace zazuv::history {

Result<Version> make_snapshot(ProjectHandle& handle, const std::optional<std::string>& title);
Result<RestoreResult> restore_version(ProjectHandle& handle, const std::optional<std::string>& doc_id,
                                      std::string_view version);

}  // namespace zazuv::history
