#pragma once
// Reading and comparing one conflict, and dropping a prepared resolution
// that was not applied. Each takes the store lock through the handle for
// its whole run; discarding takes the history lock first.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/conflicts/compare_records.hpp"
#include "core/conflicts/resolve/conflict_load.hpp"
#include "core/project/records/doc_change.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::conflicts {

// The document as a text would leave it: its id, the hash of the body
// after the front matter and the body's counts.
DocChange summarise_text(std::string_view doc_id, std::string_view text);

// Both comparable texts and the diff from the target's to the copy's.
ConflictDetail build_detail(const LoadedConflict& conflict, DiffGranularity granularity);
ConflictCompare build_compare(const ProjectStore& store, const std::optional<std::string>& instance,
                              const LoadedConflict& conflict, DiffGranularity granularity);

Result<ConflictDetail> read_conflict(ProjectHandle& handle, const std::optional<std::string>& instance,
                                     const std::string& id, DiffGranularity granularity);
// Also notes the conflict as compared.
Result<ConflictCompare> compare_conflict(ProjectHandle& handle, const std::optional<std::string>& instance,
                                         const std::string& id, DiffGranularity granularity);
// Removes a saved resolution that was not applied and equals the request,
// on a comparison whose revision still holds; a saved resolution that does
// not read goes whatever it names, its prepared text kept as a recovery
// copy. Conflict "this comparison" otherwise.
Result<ConflictCompare> discard_conflict(ProjectHandle& handle, const std::optional<std::string>& instance,
                                         const std::string& id, const std::string& revision,
                                         const Resolution& resolution);

}  // namespace zazuv::conflicts
