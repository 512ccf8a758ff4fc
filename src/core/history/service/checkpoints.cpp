/*
 * Writes checkpoint versions and decides when a worker pass is due for one. The requested, flush
 * and close paths take the history lock themselves and meet in checkpoint_locked, which expects
 * that lock to be held. The worker's pass first compares the project's change count with the
 * activity record under the activity mutex, and goes for the history lock once a checkpoint is
 * due.
 */
#include "core/history/service/checkpoints.hpp"

#include <fmt/format.h>

#include "core/history/service/history_service.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace zazuv::history {

Result<std::optional<Version>> checkpoint_locked(ProjectHandle& handle, CheckpointReason reason, bool always) {
  {
    // The guard ends with this block because the commit below takes the store lock again for
    // itself.
    StoreGuard store = project::lock_store_via_handle(handle);
    flush_pending_stats(*store);
  }
  return commit_version(handle, VersionKind::checkpoint, reason, std::nullopt, always);
}

Result<std::optional<Version>> make_checkpoint(ProjectHandle& handle, CheckpointReason reason) {
  std::unique_lock lock = lock_history(handle);
  return checkpoint_locked(handle, reason);
}

Result<void> flush_and_checkpoint(ProjectHandle& handle) {
  if (!running(handle)) return {};
  {
    StoreGuard store = project::lock_store_via_handle(handle);
    project::flush_stats(*store);
  }
  std::unique_lock lock = lock_history(handle);
  // Asked again, since the project may have stopped while this thread waited for the lock.
  if (!require_history(handle) || !running(handle)) return {};
  TRY(checkpoint_locked(handle, CheckpointReason::blur));
  return {};
}

void close_history_checkpoint(ProjectHandle& handle) {
  std::unique_lock lock = lock_history(handle);
  if (!require_history(handle)) return;
  if (auto made = checkpoint_locked(handle, CheckpointReason::close); !made) {
    util::warn(fmt::format("close checkpoint failed: {}", made.error().message()));
  }
}

bool elapsed_at_least(const stats::LocalTime& now, const std::optional<stats::LocalTime>& earlier,
                      std::chrono::nanoseconds duration) {
  // A time that is missing or lies ahead of now, as after the clock was set back, counts as not
  // elapsed.
  if (!earlier || *earlier > now) return false;
  // The nanosecond part may be negative: from 8 s 900,000,000 ns to 10 s 200,000,000 ns is 2 s
  // minus 700,000,000 ns, so 1.3 s.
  const std::chrono::nanoseconds between =
      std::chrono::seconds(now.seconds - earlier->seconds) +
      std::chrono::nanoseconds(static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(earlier->nanos));
  return between >= duration;
}

Result<std::optional<Version>> auto_checkpoint_tick(ProjectHandle& handle) {
  if (!running(handle)) return std::optional<Version>();
  HistoryService* service = service_of(handle);
  if (!service) return std::optional<Version>();
  const stats::LocalTime at = now(handle);
  const std::uint64_t count = change_count(handle);
  CheckpointTimes schedule;
  {
    std::lock_guard lock(service->schedule_mutex);
    schedule = service->schedule;
  }
  CheckpointReason reason;
  {
    std::lock_guard lock(service->activity_mutex);
    HistoryActivity& a = service->activity;
    if (count != a.seen) {
      a.seen = count;
      a.last_change = at;
      if (!a.first_change) a.first_change = at;
    }
    // The dirty flag stands for changes found when the history was opened, which the count does
    // not show.
    if (!a.dirty && count == a.versioned) return std::optional<Version>();
    // Idle time runs from the last change and the interval from the first, so steady writing that
    // never pauses still gets its checkpoint.
    if (elapsed_at_least(at, a.last_change, schedule.idle)) {
      reason = CheckpointReason::idle;
    } else if (elapsed_at_least(at, a.first_change, schedule.interval)) {
      reason = CheckpointReason::interval;
    } else {
      return std::optional<Version>();
    }
  }
  std::unique_lock lock = lock_history(handle);
  if (!require_history(handle) || !running(handle)) return std::optional<Version>();
  return checkpoint_locked(handle, reason);
}

}  // namespace zazuv::history
