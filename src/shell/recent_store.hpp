#pragma once
// The recent-projects list and the start-up reopen record, kept in the
// settings store "recent.json" ("recent-P.json" with profile P), and the
// probe of a folder that may sit on a drive that does not answer.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/project/lifecycle/recent.hpp"
#include "core/project/records/recent_project.hpp"
#include "shell/app_dirs.hpp"
#include "shell/settings_store.hpp"

namespace zazuv::recent {

std::expected<lib::SettingsStore, std::string> open_store(const lib::AppDirs& dirs);
// Empty when the store cannot be opened or the entry does not read.
std::vector<RecentProject> list_projects(const lib::AppDirs& dirs);
Reopen read_reopen(const lib::AppDirs& dirs);
// Under the process-wide recent-list lock; the failure's text.
std::optional<std::string> remember_project(const lib::AppDirs& dirs, const std::vector<RecentProject>& list);
// True when saved; else warns "reopen state not saved: {}".
bool write_reopen(const lib::AppDirs& dirs, const Reopen& reopen);
std::string title_for_path(const std::vector<RecentProject>& list, const std::string& path);
Reopen after_startup(const Reopen& stored, bool opened);

enum class Probe { exists, missing, no_answer };
// Asks on a detached thread whether the path is a folder and waits at most
// `limit`; a late answer is thrown away.
Probe probe_folder(const std::filesystem::path& path, std::chrono::milliseconds limit);

}  // namespace zazuv::recent
