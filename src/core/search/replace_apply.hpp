#pragma once
// Applying a replacement to the hits the writer ticked, as one step the
// history can undo: a checkpoint before the first write, a version after
// the last.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/search/replace_result.hpp"
#include "core/search/search_records.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::search {

// Replaces every ticked hit that still matches in the documents as they are
// on disk, read anew under the project's write lock and written before it is
// let go; hits that no longer match count as skipped. Nothing is written,
// and no version made, when none matches. A failing write ends the step with
// its error; documents written before it stay written, and the checkpoint
// holds their former text.
Result<ReplaceResult> replace_apply(ProjectHandle& handle, const SearchQuery& query, const std::string& replacement,
                                    const std::vector<HitRef>& hits);
// Without a list, every hit the query finds now (no hit limit).
Result<ReplaceResult> replace_apply(ProjectHandle& handle, const SearchQuery& query, const std::string& replacement,
                                    const std::optional<std::vector<HitRef>>& hits);

}  // namespace zazuv::search
