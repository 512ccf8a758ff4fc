#pragma once
// The setters of `zazuv.yaml` on the open project's store. The caller holds
// the store lock; each setter reads the file anew (so outside edits made
// since the project was opened are the base of the edit), edits it in place
// or rewrites it, writes it only when the text changed, and then replaces
// the stored record. On any failure the stored record is left as it was.

#include <functional>
#include <vector>

#include "base/error.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/project/project_file/project_defs.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::project {

Result<void> store_targets(ProjectStore& store, const Targets& targets);
// Whether the project's plot names a structure, whose `beat` field the
// submitted list does not carry; asked of the file as read for the edit.
using StructureTest = std::function<bool(const ProjectConfig&)>;
Result<void> store_fields(ProjectStore& store, std::vector<FieldDef> fields, const StructureTest& has_structure);

}  // namespace zazuv::project
