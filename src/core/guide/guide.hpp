#pragma once
// The built-in guide: a small project, one per language, kept in the
// profile's data folder under guide/<lang>. It is built the first time it is
// asked for and rebuilt when the program's guide is newer than the one on
// disk; a build happens in a scratch folder that is moved into place only
// when complete, so a half-built guide is never opened.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::guide {

// The version of the guide's content; the marker file holds it.
inline constexpr std::uint32_t GUIDE_VERSION = 13;

// "id" for exactly "id", "en" for anything else.
std::string_view pick_language(std::string_view requested);

// base/guide/lang.
std::filesystem::path guide_path(const std::filesystem::path& base, std::string_view lang);
// folder/.zazuv/guide-version.
std::filesystem::path version_path(const std::filesystem::path& guide_folder);

// True when the layer reports an entry at the path; an error counts as absent.
bool entry_exists(const FileAccess& fs, const std::filesystem::path& path);
// True when the layer lists nothing in the folder; an error counts as not empty.
bool is_empty_dir(const FileAccess& fs, const std::filesystem::path& folder);
// Renames the folder to its first free sibling "<name>.old-<n>", n from 1.
Result<void> move_aside(const FileAccess& fs, const std::filesystem::path& folder, std::string_view name);

// The language ("en", then "id") whose guide folder under `profile_dir` is
// `folder`, compared component by component; none when neither.
std::optional<std::string> match_guide_language(const std::filesystem::path& profile_dir,
                                                const std::filesystem::path& folder);
// The same, tried again with both paths made canonical when the plain
// comparison finds nothing.
std::optional<std::string> guide_language_of_folder(const std::filesystem::path& profile_dir,
                                                    const std::filesystem::path& folder);

// The marker's number: trimmed, unsigned 32-bit decimal, an optional "+".
std::optional<std::uint32_t> parse_marker(std::string_view text);

// Opens the guide of `lang` in the profile's data folder, building it first
// when it is missing, unreadable or older than GUIDE_VERSION.
Result<LoadedProject> build_guide(FileAccessPtr fs, const std::filesystem::path& profile_dir, std::string_view lang);

}  // namespace zazuv::guide
