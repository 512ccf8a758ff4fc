#include "core/clip/clip_jobs.hpp"

namespace zazuv::clip {
namespace {

struct Jobs {
  std::mutex mutex;
  ClipJobMap jobs;
};

Jobs& jobs() {
  static Jobs j;
  return j;
}

}  // namespace

LockedClipJobs lock_clip_jobs() {
  Jobs& j = jobs();
  return {std::unique_lock(j.mutex), j.jobs};
}

CancelFlag register_clip_job(std::uint32_t job) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  LockedClipJobs locked = lock_clip_jobs();
  locked.jobs[job] = flag;
  return flag;
}

void end_clip_job(std::uint32_t job) {
  LockedClipJobs locked = lock_clip_jobs();
  locked.jobs.erase(job);
}

void cancel_clip_job(std::uint32_t job) {
  LockedClipJobs locked = lock_clip_jobs();
  if (auto it = locked.jobs.find(job); it != locked.jobs.end()) it->second->store(true);
}

}  // namespace zazuv::clip
