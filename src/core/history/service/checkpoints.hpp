#pragma once
// Checkpoints: the automatic ones of the history worker, the requested
// ones, the flush and close ones, and the safety ones before risky work.

#include <chrono>
#include <optional>

#include "base/error.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/version.hpp"
#include "core/stats/local_time.hpp"

namespace zazuv::history {

// History lock held: pending statistics written, then a checkpoint version.
Result<std::optional<Version>> checkpoint_locked(ProjectHandle& handle, CheckpointReason reason, bool always = false);
// The core of `history_checkpoint`: fails when the history is off.
Result<std::optional<Version>> make_checkpoint(ProjectHandle& handle, CheckpointReason reason);
// The core of `project_flush`: every pending count written, then a `blur`
// checkpoint when the history is open and the project still running.
Result<void> flush_and_checkpoint(ProjectHandle& handle);
// A `close` checkpoint; failures are warned.
void close_history_checkpoint(ProjectHandle& handle);
// One pass of the history worker.
Result<std::optional<Version>> auto_checkpoint_tick(ProjectHandle& handle);
bool elapsed_at_least(const stats::LocalTime& now, const std::optional<stats::LocalTime>& earlier,
                      std::chrono::nanoseconds duration);

}  // namespace zazuv::history
