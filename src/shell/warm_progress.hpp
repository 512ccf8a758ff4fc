#pragma once
// Reading a project's files ahead while it opens, with throttled
// `zazuv://open-progress` events: none in the first 300 ms, then at most
// one every 100 ms, and a last one with the full count when any was sent.

#include <chrono>
#include <filesystem>
#include <optional>

#include "shell/events.hpp"

namespace zazuv::progress {

struct ProgressThrottle {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> last;
  Clock::time_point start;
  Clock::duration start_delay = std::chrono::milliseconds(300);
  Clock::duration min_gap = std::chrono::milliseconds(100);
};

// True (and `now` recorded as the last emit) when both the start delay and
// the gap since the last emit have passed.
bool should_emit(ProgressThrottle& throttle, ProgressThrottle::Clock::time_point now);

}  // namespace zazuv::progress

namespace zazuv::warm {

inline constexpr std::size_t kMaxWarmThreads = 16;

// Does nothing for a folder without "zazuv.yaml". Never fails.
void warm_with_progress(events::EventBroadcaster& events, const std::filesystem::path& folder);

}  // namespace zazuv::warm
