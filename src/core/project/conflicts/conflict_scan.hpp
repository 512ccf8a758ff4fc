#pragma once
// The open conflicts of a project, read from ".zazuv/conflicts": stored
// copies with their records, clash copies of refused document writes, and
// resolutions in progress.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/conflicts/conflict_records.hpp"
#include "core/project/project_files.hpp"
#include "core/stats/local_time.hpp"

namespace zazuv::conflicts {

struct ConflictEntry {
  ConflictInfo info;
  stats::LocalTime found;  // the instant of info.found_at
  bool operator==(const ConflictEntry&) const = default;
};

// Where the target of a record lies now: a document or folder recorded
// with its id follows that node when it moved; empty when the id now names
// a node of the other kind, or no node and the recorded path holds another.
std::string target_path(const BinderIndex& index, const Sidecar& record);

// The entries sorted by found time, then conflict id. A missing folder
// lists nothing; an unreadable record drops its conflict with a warning; a
// saved resolution that does not read is warned about and its copy listed
// from the copy's record. Read failures of the folder fail the listing.
Result<std::vector<ConflictEntry>> scan_conflict_folder(const ProjectFiles& files, const BinderIndex& index,
                                                        const stats::Clock& clock);

}  // namespace zazuv::conflicts
