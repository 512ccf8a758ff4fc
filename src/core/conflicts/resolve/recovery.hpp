#pragma once
// The texts a resolution would otherwise lose, kept in ".zazuv/recovery",
// and the small file helpers the resolver uses around ".zazuv/conflicts".

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::conflicts {

inline constexpr std::string_view kRecoveryDir = ".zazuv/recovery";

// Keeps the bytes as ".zazuv/recovery/{name}", or as {stem}-{n}{ext} for the
// first n from 2 whose name is free; a file there with the same bytes (and
// no link) is reused without writing. The project-relative path.
Result<std::string> save_recovery_copy(ProjectFiles& files, std::string_view name, std::string_view bytes);
// Removes the file when something is there.
Result<void> remove_if_present(ProjectFiles& files, std::string_view path);
// Flushes the folder's entries to disk.
Result<void> sync_folder(ProjectFiles& files, std::string_view folder);
Result<bool> file_present(const ProjectFiles& files, std::string_view path);
// The saved resolution of the conflict, then its prepared text.
Result<void> discard_saved_resolution(ProjectFiles& files, std::string_view conflict_id);

}  // namespace zazuv::conflicts
