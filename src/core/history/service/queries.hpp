#pragma once
// The questions the history view asks: how the history stands, which
// versions exist, which documents differ from a version, and what changed
// in one document.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/diff/diff_records.hpp"
#include "core/history/repo/git_history.hpp"
#include "core/history/service/history_status.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/committed.hpp"
#include "core/project/records/version.hpp"

namespace zazuv::history {

Result<HistoryStatus> read_status(ProjectHandle& handle);
// Newest first; with a document id only the versions that concern it.
Result<std::vector<Version>> list_versions(ProjectHandle& handle, const std::optional<std::string>& doc_id);
Result<std::vector<VersionDoc>> list_changes(ProjectHandle& handle, std::string_view version);
Result<Diff> compare_versions(ProjectHandle& handle, std::string_view doc_id, std::string_view from,
                              const std::optional<std::string>& to, DiffGranularity granularity);
// The document's body in the version; none when the version lacks it.
Result<std::optional<std::string>> body_at_version(GitHistory& h, const std::string& commit, std::string_view doc_id);

}  // namespace zazuv::history
