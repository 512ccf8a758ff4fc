#pragma once
// The one way a project becomes the open project (create, open, the guide,
// an import) and the one way it leaves.

#include <expected>

#include "commands/frame.hpp"
#include "core/project/records/project_info.hpp"
#include "shell/checkpoint_schedule.hpp"

namespace zazuv::commands {

// What a freshly loaded project needs before it is installed: the codex
// mention index on its store.
void prepare_loaded(LoadedProject& loaded);

// Device id, snapshot, events, history, the swap under the state lock, the
// close of the project it replaces, the recent list and the reopen record.
// Runs on the blocking pool (after the work that loaded the project).
std::expected<ProjectSnapshot, IpcError> install_open_project(Context& ctx, LoadedProject loaded);

// Closes a project taken out of the state on the calling thread (a blocking
// pool thread: the commands that close hand their work off first), holding a
// close ticket; failures are only warned.
void close_project(Context& ctx, OpenProject project);

// Opens the project's history with the schedule (the history commands'
// area provides it).
void open_project_history(Context& ctx, ProjectHandle& handle, const history::CheckpointSchedule& schedule);

}  // namespace zazuv::commands
