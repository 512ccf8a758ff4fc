#pragma once
// Where the program keeps its per-user data: the roaming folder R
// ($XDG_CONFIG_HOME/<identifier>) and the local folder L
// ($XDG_DATA_HOME/<identifier>), each under a profile's own folder when
// ZAZUV_PROFILE names one.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace zazuv::lib {

struct AppDirs {
  // None when the environment names no folder for it (no XDG variable and
  // no HOME); the reason is kept for the messages.
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> local;
  std::string unknown_reason;
  std::optional<std::string> profile;
};

// The profile named by ZAZUV_PROFILE: 1 to 32 bytes, each an ASCII letter,
// digit or "-"; anything else is no profile, silently.
std::optional<std::string> profile_from_env();
// The profile test of a value, for the rule above.
bool is_profile_name(std::string_view value);
// True when ZAZUV_PROFILE exists at all, whatever its value.
bool profile_is_set();

// From HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and ZAZUV_PROFILE.
AppDirs dirs_from_env();

// Application data (crash log, reports, update state): R, or the system's
// temporary folder joined with "zazuv-update" when R is unknown.
std::filesystem::path app_data_dir(const AppDirs& dirs);
// L (under the profile); io "the app data folder is unknown: {}" without it.
std::expected<std::filesystem::path, IpcError> profile_data_dir(const AppDirs& dirs);
// L/repos (under the profile), or none.
std::optional<std::filesystem::path> repos_dir(const AppDirs& dirs);
// R/themes (under the profile); io "no app config folder: {}" without R.
std::expected<std::filesystem::path, IpcError> themes_dir(const AppDirs& dirs);
// The settings store file of a base name ("recent", "device"): R/name.json,
// or R/name-P.json with profile P; none without R.
std::optional<std::filesystem::path> settings_file(const AppDirs& dirs, std::string_view name);

// A whole number of seconds from an environment variable: trimmed, unsigned
// decimal, not 0; none otherwise.
std::optional<std::uint64_t> env_seconds(std::string_view name);

}  // namespace zazuv::lib
