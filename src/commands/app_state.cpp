/*
 * Guards the slot of the open project and counts the closes still running, so that an exit can
 * wait for them. A close is counted by the ticket from begin_close and counted off by end_close,
 * which wakes the waiter. The slot and the counter have separate mutexes, and no function here
 * holds both at once.
 */
#include "commands/app_state.hpp"

#include "core/project/lifecycle/project_lifecycle.hpp"

namespace zazuv::commands {

CloseTicket::~CloseTicket() { release(); }

void CloseTicket::release() {
  // Moving the pointer out leaves it null, so a release followed by the destructor lowers the
  // count only once.
  if (auto t = std::move(tracker_)) end_close(*t);
}

std::unique_lock<std::mutex> lock_state(AppState& state) { return std::unique_lock(state.project_mutex); }

std::expected<HandlePtr, IpcError> project_handle(AppState& state) {
  auto lock = lock_state(state);
  if (!state.project) return std::unexpected(error::to_ipc_error(CoreError::NoProject()));
  return state.project->handle;
}

std::optional<std::filesystem::path> open_project_root(AppState& state) {
  HandlePtr handle;
  {
    auto lock = lock_state(state);
    if (!state.project) return std::nullopt;
    handle = state.project->handle;
  }
  return project::root_path(*handle);
}

CloseTicket begin_close(AppState& state) {
  {
    std::lock_guard lock(state.closes->mutex);
    ++state.closes->count;
  }
  return CloseTicket(state.closes);
}

void end_close(CloseTracker& tracker) {
  {
    std::lock_guard lock(tracker.mutex);
    if (tracker.count > 0) --tracker.count;
  }
  tracker.changed.notify_all();
}

void close_now(OpenProject project) { project::finish_close(project); }

void prepare_exit(AppState& state, std::chrono::milliseconds limit) {
  cancel_pack_downloads();
  CloseTicket own = begin_close(state);
  std::optional<OpenProject> taken;
  {
    auto lock = lock_state(state);
    taken = std::move(state.project);
    // A moved-from optional still holds a value; without the reset the slot would look occupied.
    state.project.reset();
  }
  if (taken) close_now(std::move(*taken));
  // Must come before the wait: this ticket alone would keep the count above 0 until the deadline.
  own.release();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(state.closes->mutex);
  state.closes->changed.wait_until(lock, deadline, [&] { return state.closes->count == 0; });
  if (state.closes->count > 0) util::warn("a project close still runs; exiting without it");
}

void prepare_final_exit(AppState& state, std::chrono::milliseconds limit) {
  {
    auto lock = lock_state(state);
    state.exiting = true;
  }
  prepare_exit(state, limit);
}

std::atomic<std::int64_t>& long_operations() {
  static std::atomic<std::int64_t> count{0};
  return count;
}

}  // namespace zazuv::commands
