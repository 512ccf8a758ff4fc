/*
 * Reads the open project under the state lock and hands the result back by value, so callers can
 * do slow AI work after the lock is released.
 */
#include "commands/ai/ai_project_view.hpp"

#include "base/fs/disk_file_access.hpp"
#include "core/codex/open_view.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace zazuv::commands {

Result<AiProjectView> ai_project_view(AppState& state) {
  std::unique_lock lock = lock_state(state);
  if (!state.project) return std::unexpected(CoreError::NoProject());
  ProjectHandle& handle = *state.project->handle;
  DiskFileAccess files;
  // The view is built before the root is read, so a failing view returns through TRY at once.
  AiProjectView out{TRY(view::from_open_project(handle, files)), project::root_path(handle)};
  return out;
}

Result<std::filesystem::path> ai_project_root(AppState& state) {
  auto root = open_project_root(state);
  if (!root) return std::unexpected(CoreError::NoProject());
  return std::move(*root);
}

}  // namespace zazuv::commands
