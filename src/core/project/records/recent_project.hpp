#pragma once
// One entry of the recent-projects list, as replied and as kept in
// `recent.json` under "projects".

#include <chrono>
#include <string>
#include <type_traits>

#include "base/json/record.hpp"

namespace zazuv {

struct RecentProject {
  std::string path;       // the project folder
  std::string title;      // the project's title when it was opened
  std::string opened_at;  // UTC, "2024-03-02T09:05:03Z"
  bool operator==(const RecentProject&) const = default;
};

// All three keys are required; an entry without one, or with a non-text
// value there, does not read.
constexpr auto json_record(std::type_identity<RecentProject>) {
  return json::record<RecentProject>("RecentProject", json::field("path", &RecentProject::path),
                                     json::field("title", &RecentProject::title),
                                     json::field("opened_at", &RecentProject::opened_at));
}

namespace recent {
// The `opened_at` text of a moment: four-digit year, then month, day,
// hours, minutes and seconds with two digits each, in UTC, ending in "Z".
std::string opened_at_text(std::chrono::sys_seconds at);
}  // namespace recent

}  // namespace zazuv
