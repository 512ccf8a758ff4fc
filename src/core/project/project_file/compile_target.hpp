#pragma once
// Where a compiled book may be written: an absolute file path outside the
// project's own content, so that an export can never overwrite the project.

#include <filesystem>

#include "base/error.hpp"

namespace zazuv::project {

// Refuses a relative path or one without a parent folder, a path inside
// the project's manuscript, trash, codex or templates folders, inside its
// .git, .zazuv or _assets folders, and the project's own files
// (zazuv.yaml, collections.yaml, timeline.yaml, any _folder.yaml).
Result<void> check_compile_target(const std::filesystem::path& project_root, const std::filesystem::path& output);

}  // namespace zazuv::project
