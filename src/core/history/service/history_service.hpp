#pragma once
// The history side of an open project: the open history or why it is off,
// what changed since the last version, the checkpoint schedule, the last
// trouble, and the one commit path every version is written through.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/history/repo/git_error.hpp"
#include "core/history/repo/git_history.hpp"
#include "core/history/service/version_lock.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/version.hpp"
#include "core/project/syncroot/syncroot.hpp"
#include "core/stats/local_time.hpp"

namespace zazuv::history {

inline constexpr std::string_view kNotSetUp = "history is not set up";
inline constexpr std::string_view kStoreFailure = "the history could not be read or written";

struct CheckpointTimes {
  std::chrono::nanoseconds idle = std::chrono::seconds(300);
  std::chrono::nanoseconds interval = std::chrono::seconds(600);
};

struct HistoryActivity {
  std::uint64_t seen = 0;
  std::uint64_t versioned = 0;
  std::optional<stats::LocalTime> last_change;
  std::optional<stats::LocalTime> first_change;
  bool dirty = false;
};

// When the worker first looks whether the store wants packing, and how often
// after that.
inline constexpr std::chrono::milliseconds kMaintainAfter = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kMaintainEvery = std::chrono::seconds(600);

struct HistoryOptions {
  std::filesystem::path repos;
  std::vector<std::string> sync_roots;
  std::chrono::nanoseconds idle = std::chrono::seconds(300);
  std::chrono::nanoseconds interval = std::chrono::seconds(600);
  stats::ClockPtr clock;
  bool windows = true;
  bool start_worker = true;
  syncroot::EnvLookup env;
  std::chrono::milliseconds version_lock_wait = kVersionLockWait;
  std::chrono::milliseconds maintain_after = kMaintainAfter;
};

struct HistoryService {
  // The slot, under the history lock: the open history, or why it is off.
  std::optional<GitHistory> git;
  std::string off_reason{kNotSetUp};
  std::mutex activity_mutex;
  HistoryActivity activity;
  std::mutex schedule_mutex;
  CheckpointTimes schedule;
  std::mutex trouble_mutex;
  std::optional<std::string> trouble;  // the message of a `store` trouble
  stats::ClockPtr clock;
  // The version lock (version_lock.hpp), under the history lock: how many
  // takes this process holds, whether its absence was told, and how long a
  // take waits for another program.
  std::uint32_t version_lock_depth = 0;
  bool version_lock_warned = false;
  std::chrono::milliseconds version_lock_wait = kVersionLockWait;
  // Last, so it is stopped and joined before anything else goes.
  PeriodicWorker worker;
};

// --- options and opening ----------------------------------------------------

HistoryOptions new_checkpoint_schedule(std::filesystem::path repos);
// The value of an environment variable; none when unset or not UTF-8.
std::optional<std::string> read_env_var(std::string_view name);
// A whole number of seconds above 0 that fits in 64 bits, blanks around it
// allowed; anything else is none.
std::optional<std::uint64_t> parse_env_seconds(std::string_view text);
// ZAZUV_CHECKPOINT_IDLE_SECS and ZAZUV_CHECKPOINT_INTERVAL_SECS.
void apply_schedule_env(HistoryOptions& options, const syncroot::EnvLookup& env);
// Half the idle time, between 100 ms and 1 s.
std::chrono::nanoseconds worker_period(std::chrono::nanoseconds idle);

// The repository set up and checked, and whether the working folder differs
// from it, worked out before the project is installed (beside its load). The
// repository object is this one's alone until open_history takes it.
struct PreparedHistory {
  std::filesystem::path project;
  std::string project_id;
  GitResult<GitHistory> git;
  GitResult<bool> dirty = false;  // meaningful when git holds a repository
};
PreparedHistory prepare_history(const HistoryOptions& options, FileAccessPtr fs, std::filesystem::path project,
                                std::string project_id);

// Sets up the repository and installs the service on the handle; failures
// are warnings and leave the history off. A prepared history is taken when it
// is of this project and nothing was written through the store since its load
// began (the counter is still 0): its status is then the folder's as it is,
// and a change made by another program after it was looked at reaches the
// watcher. Otherwise the repository is set up here, as without one.
void open_history(ProjectHandle& handle, HistoryOptions options, std::optional<PreparedHistory> prepared = std::nullopt);

// --- the slot -----------------------------------------------------------------

// The service on the handle, or none before the history was opened.
HistoryService* service_of(ProjectHandle& handle);
// With the history lock held: the open history or "history is not available".
Result<GitHistory*> require_history(ProjectHandle& handle);
stats::LocalTime now(ProjectHandle& handle);
std::uint64_t change_count(ProjectHandle& handle);
bool running(ProjectHandle& handle);

// --- committing (history lock held) -------------------------------------------

void flush_pending_stats(ProjectStore& store);
Result<std::optional<Version>> commit_body(ProjectHandle& handle, VersionKind kind,
                                           std::optional<CheckpointReason> reason, std::optional<std::string> title,
                                           std::optional<std::string> origin, bool always);
Result<std::optional<Version>> commit_version(ProjectHandle& handle, VersionKind kind,
                                              std::optional<CheckpointReason> reason,
                                              std::optional<std::string> title, bool always);
void maintain_store(ProjectHandle& handle);

}  // namespace zazuv::history
