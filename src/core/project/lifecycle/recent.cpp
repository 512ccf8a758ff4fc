/*
 * Filters, orders and dates the recent-projects list and decides what to reopen at start.
 * with_opened first drops entries whose folder is gone, then remember puts the opened project in
 * front. The functions hand back new values and save nothing, so the caller has to store the
 * returned list or Reopen record.
 */
#include "core/project/lifecycle/recent.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "base/error.hpp"

namespace zazuv::recent {

std::vector<RecentProject> read_projects(const json::Value& projects) {
  std::vector<RecentProject> out;
  if (!projects.is_array()) return out;
  std::size_t skipped = 0;
  for (const json::Value& entry : projects.as_array()) {
    auto read = json::read<RecentProject>(entry);
    if (read) {
      out.push_back(std::move(*read));
    } else {
      ++skipped;
    }
  }
  if (skipped) util::warn(fmt::format("recent projects: {} unreadable entries skipped", skipped));
  return out;
}

std::vector<RecentProject> existing_only(const std::vector<RecentProject>& list,
                                         const std::function<bool(const std::string&)>& is_folder) {
  std::vector<RecentProject> out;
  for (const RecentProject& r : list) {
    bool there = false;
    if (is_folder) {
      there = is_folder(r.path);
    } else {
      std::error_code ec;
      there = std::filesystem::is_directory(r.path, ec);
    }
    if (there) out.push_back(r);
  }
  return out;
}

std::string format_opened_at(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  // floor rounds towards the past, so half a second before 1970 counts as -1 and is raised to 0
  // here.
  if (secs.time_since_epoch().count() < 0) secs = std::chrono::sys_seconds{};
  return opened_at_text(secs);
}

std::vector<RecentProject> remember(std::vector<RecentProject> list, const std::string& path,
                                    const std::string& title, std::chrono::system_clock::time_point opened) {
  // Removing the old entry before the insert keeps one entry per path; paths are compared as exact
  // text.
  std::erase_if(list, [&](const RecentProject& r) { return r.path == path; });
  list.insert(list.begin(), RecentProject{path, title, format_opened_at(opened)});
  if (list.size() > kMaxRecent) list.resize(kMaxRecent);
  return list;
}

std::vector<RecentProject> with_opened(const std::vector<RecentProject>& list, const std::string& path,
                                       const std::string& title, std::chrono::system_clock::time_point opened) {
  return remember(existing_only(list), path, title, opened);
}

StartupDecision startup_decision(const Reopen& stored, bool last_folder_there) {
  // Checked before the folder: a leftover `trying` counts as a crash even when the folder is
  // there, and the empty record keeps the next start from trying it again.
  if (stored.trying) return {stored.trying, StartupOutcome::crashed, Reopen{}};
  if (!stored.last) return {std::nullopt, std::nullopt, Reopen{}};
  if (last_folder_there) return {stored.last, StartupOutcome::open, Reopen{stored.last, stored.last}};
  return {stored.last, StartupOutcome::missing, Reopen{}};
}

Reopen reopen_after_open(const Reopen& stored, const std::string& opened_path) {
  Reopen r;
  r.last = opened_path;
  // Opening the project being tried keeps the mark; opening a different one drops it.
  if (stored.trying == opened_path) r.trying = stored.trying;
  return r;
}

}  // namespace zazuv::recent
