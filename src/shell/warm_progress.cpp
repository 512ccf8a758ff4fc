/*
 * Reads a project's files ahead and reports how far it has come at a limited rate. The reading
 * step calls back with its count, and the callback asks the shared throttle, under a mutex,
 * whether an event may go out. The clock starts before the files are listed, so the listing counts
 * towards the start delay and the slow-read warning.
 */
#include "shell/warm_progress.hpp"

#include <mutex>

#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "core/project/lifecycle/warm.hpp"

namespace zazuv::progress {

bool should_emit(ProgressThrottle& throttle, ProgressThrottle::Clock::time_point now) {
  // With the default delays, calls at 250, 300, 350 and 400 ms answer false, true, false, true.
  if (now - throttle.start < throttle.start_delay) return false;
  if (throttle.last && now - *throttle.last < throttle.min_gap) return false;
  throttle.last = now;
  return true;
}

}  // namespace zazuv::progress

namespace zazuv::warm {

void warm_with_progress(events::EventBroadcaster& events, const std::filesystem::path& folder) {
  DiskFileAccess fs;
  auto marker = fs.entry_info(folder / "zazuv.yaml");
  // A marker that cannot be looked up is treated like a missing one.
  if (!marker || !*marker) return;
  const auto started = progress::ProgressThrottle::Clock::now();
  const std::vector<std::filesystem::path> files = collect_files(fs, folder);
  std::mutex throttle_mutex;
  progress::ProgressThrottle throttle;
  throttle.start = started;
  const auto total = static_cast<std::uint32_t>(files.size());
  try {
    read_ahead(fs, files, kMaxWarmThreads, [&](std::size_t done, std::size_t) {
      bool emit = false;
      {
        std::lock_guard lock(throttle_mutex);
        emit = progress::should_emit(throttle, progress::ProgressThrottle::Clock::now());
      }
      // The event goes out after the lock is released, so sending it does not hold up other
      // callbacks.
      if (emit) events::emit_open_progress(events, OpenProgress{static_cast<std::uint32_t>(done), total});
    });
  } catch (...) {
    // Reading ahead only helps; the open reads every file itself.
  }
  bool any_sent = false;
  {
    std::lock_guard lock(throttle_mutex);
    any_sent = throttle.last.has_value();
  }
  // This bypasses the throttle, so the full count is not lost to the minimum gap.
  if (any_sent) events::emit_open_progress(events, OpenProgress{total, total});
  const std::chrono::duration<double> took = progress::ProgressThrottle::Clock::now() - started;
  if (took.count() > 1.0) {
    util::warn(fmt::format("read the project's {} files first in {:.1f} s (a folder that downloads them?)",
                           files.size(), took.count()));
  }
}

}  // namespace zazuv::warm
