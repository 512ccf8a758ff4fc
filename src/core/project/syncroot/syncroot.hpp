#pragma once
// Whether a folder lies inside a folder that a file-synchronisation service
// keeps in step with other computers, and which folder that root is.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs/file_access.hpp"
#include "core/project/syncroot/registry.hpp"

namespace zazuv::syncroot {

// The value of a named environment variable, or none.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Paths on this system are compared as written ('/' separates, case counts).
inline constexpr bool kWindowsPaths = false;

// Reads the sync client's folders from the registry and installs them as the
// known roots (also when there are none).
void load_onedrive_roots(const Registry& registry = system_registry());
void set_known_roots(std::vector<std::string> roots);
std::vector<std::string> known_roots();

// The environment's OneDrive folders, then the given roots: the first that
// holds the path, as written (trimmed), or none.
std::optional<std::string> match_path(std::string_view path, const EnvLookup& env,
                                      const std::vector<std::string>& roots, bool windows);
// match_path over the known roots.
std::optional<std::string> detect(std::string_view path, const EnvLookup& env, bool windows);

// The full detection: marker files, the home-folder cloud layout, the OneDrive
// folders, and (Windows form only) the cloud-drive layouts.
std::optional<std::filesystem::path> find_sync_root(const FileAccess& fa, const std::filesystem::path& path,
                                                    const EnvLookup& env,
                                                    const std::vector<std::string>& roots, bool windows);

// home/Library/Mobile Documents/X or home/Library/CloudStorage/X above path.
std::optional<std::filesystem::path> library_cloud_root(const std::filesystem::path& path,
                                                        const std::optional<std::filesystem::path>& home);
// G:\My Drive, or a cloud folder directly inside the profile folder.
std::optional<std::string> windows_cloud_root(std::string_view path, const std::optional<std::string>& profile);

}  // namespace zazuv::syncroot
