/*
 * Starts from the defaults in CheckpointSchedule and replaces idle or interval only where its own
 * variable holds a usable number, each independently of the other.
 */
#include "shell/checkpoint_schedule.hpp"

#include "shell/app_dirs.hpp"

namespace zazuv::history {

CheckpointSchedule checkpoint_schedule_from_env(std::filesystem::path repos_dir) {
  CheckpointSchedule s;
  s.repos_dir = std::move(repos_dir);
  if (auto idle = lib::env_seconds("ZAZUV_CHECKPOINT_IDLE_SECS")) s.idle = std::chrono::seconds(*idle);
  if (auto every = lib::env_seconds("ZAZUV_CHECKPOINT_INTERVAL_SECS")) s.interval = std::chrono::seconds(*every);
  return s;
}

}  // namespace zazuv::history
