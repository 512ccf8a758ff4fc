#pragma once
// The recent-projects list (newest first, at most ten, one per path) and the
// start-up reopen record.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "core/project/records/recent_project.hpp"

namespace zazuv::recent {

inline constexpr std::size_t kMaxRecent = 10;

// The stored list as read: an entry that does not read is skipped (with a
// warning) rather than taken for an empty list that the next save would
// write back over the whole list. A value that is no list reads as empty.
std::vector<RecentProject> read_projects(const json::Value& projects);

// Entries whose folder is there, in their order.
std::vector<RecentProject> existing_only(const std::vector<RecentProject>& list,
                                         const std::function<bool(const std::string&)>& is_folder = {});
std::vector<RecentProject> remember(std::vector<RecentProject> list, const std::string& path,
                                    const std::string& title, std::chrono::system_clock::time_point opened);
std::vector<RecentProject> with_opened(const std::vector<RecentProject>& list, const std::string& path,
                                       const std::string& title, std::chrono::system_clock::time_point opened);
// YYYY-MM-DDTHH:MM:SSZ; times before 1970 read as 1970-01-01T00:00:00Z.
std::string format_opened_at(std::chrono::system_clock::time_point t);

struct Reopen {
  std::optional<std::string> last;
  std::optional<std::string> trying;
  bool operator==(const Reopen&) const = default;
};

enum class StartupOutcome { open, missing, crashed };
struct StartupDecision {
  std::optional<std::string> path;  // none: nothing to reopen
  std::optional<StartupOutcome> outcome;
  Reopen record;                    // what to store in place of the old one
};

StartupDecision startup_decision(const Reopen& stored, bool last_folder_there);
Reopen reopen_after_open(const Reopen& stored, const std::string& opened_path);

}  // namespace zazuv::recent
