/*
 * Keeps running jobs and their shared cancel flags in one process-wide table under one mutex; a
 * cancel that finds no job waits in a second map until a registration consumes it or a later such
 * cancel drops it as expired.
 */
#include "core/clip/clip_jobs.hpp"

namespace zazuv::clip {
namespace {

using Clock = std::chrono::steady_clock;

struct Jobs {
  std::mutex mutex;  // guards jobs and early
  ClipJobMap jobs;
  // Cancels that came for ids not running, and when.
  std::map<std::uint32_t, Clock::time_point> early;
};

Jobs& jobs() {
  static Jobs j;
  return j;
}

}  // namespace

// The lock travels with the map reference, so the table stays held until the returned value is
// destroyed; registering, ending or cancelling a job meanwhile on the same thread would deadlock.
LockedClipJobs lock_clip_jobs() {
  Jobs& j = jobs();
  return {std::unique_lock(j.mutex), j.jobs};
}

CancelFlag register_clip_job(std::uint32_t job) {
  Jobs& j = jobs();
  std::lock_guard hold(j.mutex);
  bool cancelled = false;
  if (auto it = j.early.find(job); it != j.early.end()) {
    cancelled = Clock::now() - it->second < kEarlyCancelKept;
    j.early.erase(it);
  }
  auto flag = std::make_shared<std::atomic<bool>>(cancelled);
  j.jobs[job] = flag;
  return flag;
}

void end_clip_job(std::uint32_t job) {
  LockedClipJobs locked = lock_clip_jobs();
  locked.jobs.erase(job);
}

void cancel_clip_job(std::uint32_t job) {
  Jobs& j = jobs();
  std::lock_guard hold(j.mutex);
  if (auto it = j.jobs.find(job); it != j.jobs.end()) {
    it->second->store(true);
    return;
  }
  const auto now = Clock::now();
  std::erase_if(j.early, [&](const auto& e) { return now - e.second >= kEarlyCancelKept; });
  j.early.insert_or_assign(job, now);
}

}  // namespace zazuv::clip
