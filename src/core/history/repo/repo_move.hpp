#pragma once
// Moving a project-folder history into the per-device store: copied beside
// its final place, proved equal, marked, then renamed into place. The old
// `.git` is removed later by the set-up's clean-up.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/fs/file_access.hpp"
#include "core/history/repo/git_error.hpp"

struct git_repository;

namespace zazuv::history {

struct SetupContext;

struct HeadState {
  std::optional<std::string> symbolic;
  std::optional<std::string> commit;
  bool operator==(const HeadState&) const = default;
};

GitResult<void> move_to_device_store(SetupContext& ctx, const std::filesystem::path& source,
                                     const std::filesystem::path& target);
GitResult<void> copy_folder_tree(const FileAccess& fs, const std::filesystem::path& from,
                                 const std::filesystem::path& to);
GitResult<std::map<std::string, std::string>> reference_map(git_repository* repo);
GitResult<HeadState> head_state(git_repository* repo);
// Whether the repository's configuration names any remote. Read from the
// plain entry list: the library's own remote listing leaks its pattern
// match data.
GitResult<bool> has_remote(git_repository* repo);

}  // namespace zazuv::history
