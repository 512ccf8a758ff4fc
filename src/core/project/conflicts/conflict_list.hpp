#pragma once
// The conflict commands that only list: each holds the store lock for its
// whole run.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/project/conflicts/conflict_records.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::conflicts {

// The list after the instance check (NoProject for another load of the
// project, or while tracking is off).
Result<ConflictList> open_conflicts(ProjectHandle& handle, const std::optional<std::string>& instance);
// The entries of open_conflicts without an instance.
Result<std::vector<ConflictInfo>> list_conflicts(ProjectHandle& handle);

}  // namespace zazuv::conflicts
