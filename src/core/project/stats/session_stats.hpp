#pragma once
// What the writer sees of the statistics: words and characters per day with
// the streaks over every device's files, and the size of the manuscript with
// what this installation wrote in the current writing session.

#include <cstdint>
#include <string>
#include <type_traits>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "core/stats/stats_series.hpp"
#include "core/text/counts.hpp"
#include "core/text/counts_json.hpp"

namespace zazuv {

struct ProjectHandle;

// Where the session begins: when the project was opened in this run, or at
// the start of the current local day.
enum class SessionMode { app_opened, midnight };

constexpr auto json_enum(std::type_identity<SessionMode>) {
  return json::enumeration<SessionMode>("SessionMode", "app_opened", "midnight");
}

struct SessionStatus {
  Counts project;  // the manuscript now
  Counts session;  // written in the session, never below 0
  SessionMode mode = SessionMode::app_opened;
  std::string since;  // RFC 3339
  bool operator==(const SessionStatus&) const = default;
};

constexpr auto json_record(std::type_identity<SessionStatus>) {
  return json::record<SessionStatus>("SessionStatus", json::field("project", &SessionStatus::project),
                                     json::field("session", &SessionStatus::session),
                                     json::field("mode", &SessionStatus::mode),
                                     json::field("since", &SessionStatus::since));
}

namespace stats {

// The last `days` days (1 to 366) of every device's statistics.
Result<StatsSeries> series(ProjectHandle& handle, std::uint32_t days);
Result<SessionStatus> session_status(ProjectHandle& handle, SessionMode mode);

}  // namespace stats
}  // namespace zazuv
