#pragma once
// The running web clips by job id, each with the flag that cancels it.

#include <atomic>
#include <chrono>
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

// How long a cancel for an id that is not running is kept for a clip that
// starts under it: a tagged clip and the cancel sent right after it may
// reach us in either order.
inline constexpr std::chrono::seconds kEarlyCancelKept{60};

// Enters a new flag under `job`, replacing what that id had; the flag is
// set from the start when a cancel for the id came within kEarlyCancelKept.
CancelFlag register_clip_job(std::uint32_t job);
// Removes the entry of `job`, whatever flag it holds now.
void end_clip_job(std::uint32_t job);
// Sets the flag stored under `job`; for an id not running, the cancel is
// kept for the clip that registers it next.
void cancel_clip_job(std::uint32_t job);

}  // namespace zazuv::clip
