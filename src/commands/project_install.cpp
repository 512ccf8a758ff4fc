/*
 * Turns a loaded project into the open one and closes the one it replaces. Callers run
 * prepare_loaded on the load first, then install_open_project connects the watcher and the
 * history, swaps the project into the shared state under the state lock and records it for the
 * next start. close_project does the slow closing outside that lock, while a close ticket lets an
 * exit wait for it.
 */
#include "commands/project_install.hpp"

#include <fmt/format.h>

#include "core/codex/mention_index.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/lifecycle/recent.hpp"
#include "core/snapshot/project_snapshot.hpp"
#include "core/watch/handle_changes.hpp"
#include "shell/device_store.hpp"
#include "shell/recent_store.hpp"

namespace zazuv::commands {

void prepare_loaded(LoadedProject& loaded) {
  StoreGuard store = project::lock_cell(*loaded.store);
  codex::install_mention_index(*store);
}

// Takes the project and the ticket by value, so both are finished with here. Exceptions are caught
// and logged, so the ticket is released after a failed close too and an exit doesn't wait for
// ever.
void close_project(OpenProject project, CloseTicket ticket) {
  try {
    close_now(std::move(project));
  } catch (const std::exception& e) {
    util::warn(join_failure("project not closed cleanly: {}", e.what()).message);
  } catch (...) {
    util::warn(join_failure("project not closed cleanly: {}", "the job ended abnormally").message);
  }
  ticket.release();
}

// Reads the project file itself, since the load may still be running beside it, and needs only the
// id from it. An unknown repos folder or an unreadable or unparsable file gives nullopt, and the
// history is then opened without preparation.
std::optional<history::PreparedHistory> prepare_project_history(const lib::AppDirs& dirs, const FileAccessPtr& fs,
                                                                const std::filesystem::path& root) {
  auto repos = lib::repos_dir(dirs);
  if (!repos) return std::nullopt;
  auto bytes = fs->read_regular(root / format::kProjectFile, kNoLimit);
  if (!bytes) return std::nullopt;
  auto config = project::parse_project_file(*bytes);
  if (!config) return std::nullopt;
  return history::prepare_history(history_options(history::checkpoint_schedule_from_env(*repos)), fs, root,
                                  config->id);
}

std::expected<ProjectSnapshot, IpcError> install_open_project(Context& ctx, LoadedProject loaded, BesideLoad beside) {
  const lib::AppDirs& dirs = ctx.app.dirs;
  project::set_device_id(*loaded.handle, lib::device_id(dirs));
  // Taken while loaded still owns the handle, as the next step moves it away. The device id is set
  // before it.
  ProjectSnapshot snapshot = project::info(*loaded.handle);

  OpenProject open = project::make_open_project(std::move(loaded));
  project::connect_events(open, events::make_sink(ctx.app.events), watch::handle_changes, std::move(beside.watch));

  if (auto repos = lib::repos_dir(dirs)) {
    open_project_history(ctx, *open.handle, history::checkpoint_schedule_from_env(*repos), std::move(beside.history));
  } else {
    util::warn("app data folder unknown: history is off for this project");
  }
  // What the watcher saw while the project loaded counts as changed after
  // the history's status.
  project::release_held_batches(open);

  // The replaced project's close counts from before the swap: an exit that
  // starts in between finds it running and waits for its checkpoint.
  CloseTicket ticket = begin_close(*ctx.state);
  // Declared outside the locked block so that the old project outlives the lock and is closed
  // without holding up other users of the state.
  std::optional<OpenProject> old;
  {
    auto lock = lock_state(*ctx.state);
    if (ctx.state->exiting) {
      // The program is ending (an open that outlasted the window): the
      // project is closed at once, as the exit would have closed it.
      project::mark_closed(*open.handle);
      old = std::move(open);
    } else {
      if (ctx.state->project) project::mark_closed(*ctx.state->project->handle);
      old = std::move(ctx.state->project);
      ctx.state->project = std::move(open);
    }
  }
  if (old) close_project(std::move(*old), std::move(ticket));
  // With no project to close, the ticket was never handed on and is released here.
  ticket.release();

  const std::string& root = snapshot.project.root;
  auto list = recent::with_opened(recent::list_projects(dirs), root, snapshot.project.title,
                                  std::chrono::system_clock::now());
  // The project is already installed, so a list that can't be saved costs a warning and not the
  // open.
  if (auto failed = recent::remember_project(dirs, list)) {
    util::warn(fmt::format("recent projects not saved: {}", *failed));
  }
  recent::write_reopen(dirs, recent::reopen_after_open(recent::read_reopen(dirs), root));
  return snapshot;
}

}  // namespace zazuv::commands
