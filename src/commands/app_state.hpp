#pragma once
// The one application-wide record: the open project (at most one) and the
// count of project closes still running, which the exit waits for.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::commands {

struct CloseTracker {
  std::mutex mutex;
  std::uint64_t count = 0;
  std::condition_variable changed;
};

// Held by whoever closes a project; lowers the count when it goes.
class CloseTicket {
 public:
  explicit CloseTicket(std::shared_ptr<CloseTracker> tracker) : tracker_(std::move(tracker)) {}
  CloseTicket(const CloseTicket&) = delete;
  CloseTicket& operator=(const CloseTicket&) = delete;
  CloseTicket(CloseTicket&& o) noexcept = default;
  CloseTicket& operator=(CloseTicket&&) = delete;
  ~CloseTicket();
  void release();

 private:
  std::shared_ptr<CloseTracker> tracker_;
};

struct AppState {
  std::shared_ptr<CloseTracker> closes = std::make_shared<CloseTracker>();
  std::mutex project_mutex;  // guards `project` and `exiting`
  std::optional<OpenProject> project;
  // Set by prepare_final_exit: from then on the slot stays empty.
  bool exiting = false;
};

// The project slot, locked for a command body's whole call.
std::unique_lock<std::mutex> lock_state(AppState& state);
// A new reference to the open project's handle, or no_project.
std::expected<HandlePtr, IpcError> project_handle(AppState& state);
std::optional<std::filesystem::path> open_project_root(AppState& state);
CloseTicket begin_close(AppState& state);
void end_close(CloseTracker& tracker);
// Asks every running pack download to stop, so that the runtime's join at
// exit does not wait for a transfer.
void cancel_pack_downloads();

// Takes the project out, closes it, then waits at most `limit` for every
// other close still running.
void prepare_exit(AppState& state, std::chrono::milliseconds limit = std::chrono::seconds(15));
// The program's own end (not an update's, which may yet go on running): as
// prepare_exit, and from then on the slot stays empty, so that an open still
// running closes its project at once instead of leaving it open past the
// exit.
void prepare_final_exit(AppState& state, std::chrono::milliseconds limit = std::chrono::seconds(15));

// Long command operations in progress; the update install waits for 0.
std::atomic<std::int64_t>& long_operations();
class LongOperation {
 public:
  LongOperation() { long_operations().fetch_add(1); }
  ~LongOperation() { long_operations().fetch_sub(1); }
  LongOperation(const LongOperation&) = delete;
  LongOperation& operator=(const LongOperation&) = delete;
};

// The close of a project taken out of the slot: the watcher and the worker
// stopped, the statistics flushed, the close checkpoint.
void close_now(OpenProject project);

}  // namespace zazuv::commands
