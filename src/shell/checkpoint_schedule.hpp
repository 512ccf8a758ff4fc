#pragma once
// When the history records its automatic checkpoints: after an idle time
// and at an interval, each overridable from the environment
// (ZAZUV_CHECKPOINT_IDLE_SECS, ZAZUV_CHECKPOINT_INTERVAL_SECS).

#include <chrono>
#include <filesystem>

namespace zazuv::history {

struct CheckpointSchedule {
  std::filesystem::path repos_dir;
  std::chrono::seconds idle{300};
  std::chrono::seconds interval{600};
  bool operator==(const CheckpointSchedule&) const = default;
};

CheckpointSchedule checkpoint_schedule_from_env(std::filesystem::path repos_dir);

}  // namespace zazuv::history
