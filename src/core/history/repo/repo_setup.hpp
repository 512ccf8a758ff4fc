#pragma once
// Where a project's repository lives, and opening or creating it: in the
// project folder as `.git`, or in the per-device store when the folder is
// kept by a file-synchronisation service.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs/file_access.hpp"
#include "core/history/repo/git_error.hpp"
#include "core/history/repo/git_history.hpp"
#include "core/project/syncroot/syncroot.hpp"

namespace zazuv::history {

inline constexpr std::string_view kInfoAttributes = "* -text\n";
inline constexpr std::string_view kInfoExclude =
    ".zazuv/local/\n.zazuv/cache/\n.zazuv/conflicts/\n.zazuv/recovery/\n.zazuv/ai/\n*.zazuv-tmp\n"
    "*.sync-conflict-*\n*conflicted copy*\n";
inline constexpr std::string_view kMovedFromKey = "zazuv.movedFrom";

struct SetupContext {
  FileAccessPtr fs;
  std::filesystem::path project;
  std::string project_id;
  std::filesystem::path repos;  // the per-device store folder
  std::vector<std::string> sync_roots;
  bool windows = true;
  syncroot::EnvLookup env;
  // Evaluated at most once per set-up, on first need.
  std::optional<bool> synced;
};

enum class RepoPlace { device, project, none };

// Makes the git library ready once per process, blind to the user's global
// and system configuration.
void ensure_git_library();

GitResult<GitHistory> open_repository(SetupContext& ctx);
GitResult<std::filesystem::path> device_store_path(SetupContext& ctx);
GitResult<RepoPlace> which_repository(SetupContext& ctx);
GitResult<RepoPtr> open_device_repository(const std::filesystem::path& store, const std::filesystem::path& project);
std::optional<std::string> read_worktree_setting(const std::filesystem::path& store);
void forget_moved_history(SetupContext& ctx, const std::filesystem::path& store);
bool in_synced_folder(SetupContext& ctx);
// Lock files at least `min_age` old (or dated in the future, or undated) in
// the git folder and below its refs; answers how many were removed.
std::size_t clear_stale_locks(const FileAccess& fs, const std::filesystem::path& git_dir,
                              std::chrono::nanoseconds min_age);
GitResult<void> remove_folder_tree(const FileAccess& fs, const std::filesystem::path& path);
std::string normalize_path_text(std::string_view text);

}  // namespace zazuv::history
