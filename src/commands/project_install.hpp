#pragma once
// The one way a project becomes the open project (create, open, the guide,
// an import) and the one way it leaves.

#include <expected>

#include "commands/frame.hpp"
#include "core/history/service/history_service.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/records/project_info.hpp"
#include "shell/checkpoint_schedule.hpp"

namespace zazuv::commands {

// What a freshly loaded project needs before it is installed: the codex
// mention index on its store.
void prepare_loaded(LoadedProject& loaded);

// What an open starts before and beside the load of a project folder: the
// folder watcher first, every watch in place before the load reads a file,
// then, beside the load, the history set up and compared with the folder. A
// change made meanwhile is seen by the load or that comparison, or held by
// the watcher for the open project.
struct BesideLoad {
  std::optional<project::HeldWatch> watch;
  std::optional<history::PreparedHistory> history;
};
// The history of the folder, its id read from its zazuv.yaml; none when
// that cannot be read or the app data folder is unknown (the install then
// sets it up as without).
std::optional<history::PreparedHistory> prepare_project_history(const lib::AppDirs& dirs, const FileAccessPtr& fs,
                                                                const std::filesystem::path& root);

// Device id, snapshot, events, history, the swap under the state lock, the
// close of the project it replaces, the recent list and the reopen record.
// Runs on the blocking pool (after the work that loaded the project).
std::expected<ProjectSnapshot, IpcError> install_open_project(Context& ctx, LoadedProject loaded,
                                                              BesideLoad beside = {});

// Closes a project taken out of the state on the calling thread (a blocking
// pool thread: the commands that close hand their work off first), then
// releases the close ticket, which its caller took before the project left
// the slot so that an exit in between waits for the close; failures are
// only warned.
void close_project(OpenProject project, CloseTicket ticket);

// Opens the project's history with the schedule (the history commands'
// area provides it).
void open_project_history(Context& ctx, ProjectHandle& handle, const history::CheckpointSchedule& schedule,
                          std::optional<history::PreparedHistory> prepared = std::nullopt);
// The history options of the schedule, as open_project_history uses them.
history::HistoryOptions history_options(const history::CheckpointSchedule& schedule);

}  // namespace zazuv::commands
