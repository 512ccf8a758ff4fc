#pragma once
// The snapshot of the open project that AI work reads, taken under the
// application state's lock, with the project's root folder.

#include <filesystem>

#include "base/error.hpp"
#include "commands/app_state.hpp"
#include "core/ai/project_view.hpp"

namespace zazuv::commands {

struct AiProjectView {
  ai::ProjectView view;
  std::filesystem::path root;
};

// no_project when no project is open; the view's own failure as it is.
Result<AiProjectView> ai_project_view(AppState& state);
// The open project's root folder; no_project when none is open.
Result<std::filesystem::path> ai_project_root(AppState& state);

}  // namespace zazuv::commands
