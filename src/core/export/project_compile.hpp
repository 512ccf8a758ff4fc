#pragma once
// The project side of compiling: the compile settings of the open project,
// saving new ones into `zazuv.yaml`, and gathering a compile's input under
// the store lock. The caller holds the store lock.

#include <filesystem>

#include "base/error.hpp"
#include "core/export/compile_config.hpp"
#include "core/export/compile_input.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::project {

CompileConfig compile_config(const ProjectStore& store);
// Checks, writes (in place where it can) and answers what is stored.
Result<CompileConfig> set_compile_config(ProjectStore& store, CompileConfig config);
// The target check, then the outline and the document bodies of the scope.
Result<export_::CompileInput> compile(const ProjectStore& store, const std::filesystem::path& target,
                                      const CompilePreset& preset);

}  // namespace zazuv::project
