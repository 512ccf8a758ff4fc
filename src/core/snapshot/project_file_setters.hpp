#pragma once
// The `zazuv.yaml` setters the interface calls: each edits one section under
// the store lock and answers with the project's description as it now stands.

#include <vector>

#include "base/error.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/project/project_file/project_defs.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/project_info.hpp"

namespace zazuv::project {

Result<ProjectInfo> set_targets(ProjectHandle& handle, const Targets& targets);
// A `beat` field in the list is dropped when the plot names a structure:
// the structure supplies it.
Result<ProjectInfo> set_fields(ProjectHandle& handle, std::vector<FieldDef> fields);

}  // namespace zazuv::project
