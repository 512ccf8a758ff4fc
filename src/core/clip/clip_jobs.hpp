#pragma once
// The running web clips by job id, each with the flag that cancels it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace zazuv::clip {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using ClipJobMap = std::map<std::uint32_t, CancelFlag>;

struct LockedClipJobs {
  std::unique_lock<std::mutex> lock;
  ClipJobMap& jobs;
};

// The one process-wide map, made on first use, locked.
LockedClipJobs lock_clip_jobs();

// Enters a new clear flag under `job`, replacing what that id had.
CancelFlag register_clip_job(std::uint32_t job);
// Removes the entry of `job`, whatever flag it holds now.
void end_clip_job(std::uint32_t job);
// Sets the flag stored under `job`; an unknown id is ignored.
void cancel_clip_job(std::uint32_t job);

}  // namespace zazuv::clip
