/*
 * Reads the folder variables into an AppDirs value and derives the program's folders and settings
 * files from it. dirs_from_env takes the variables once; the path functions then work from that
 * value, so a later change to them moves nothing already resolved. They compute paths and create
 * no folder. An unknown base ends as an error, an empty optional or the temporary folder,
 * depending on the function.
 */
#include "shell/app_dirs.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "shell/app_identity.hpp"

namespace zazuv::lib {

namespace {

// A variable set to the empty text counts as unset, so an empty HOME gives no folder instead of a
// relative one.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// An XDG base folder: the variable when it holds an absolute path, else
// HOME joined with the default.
std::optional<std::filesystem::path> xdg_base(const char* var, const char* home_default) {
  // A relative value is passed over, not reported: XDG_CONFIG_HOME=conf with HOME=/home/u gives
  // /home/u/.config.
  if (auto v = env_text(var); v && std::filesystem::path(*v).is_absolute()) return std::filesystem::path(*v);
  if (auto home = env_text("HOME")) return std::filesystem::path(*home) / home_default;
  return std::nullopt;
}

std::filesystem::path under_profile(std::filesystem::path base, const AppDirs& dirs) {
  if (dirs.profile) base = base / "profiles" / *dirs.profile;
  return base;
}

}  // namespace

bool is_profile_name(std::string_view value) {
  if (value.empty() || value.size() > 32) return false;
  for (unsigned char c : value) {
    // With neither "/" nor "." allowed, an accepted name stays one path component below "profiles"
    // and can't be "..".
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> profile_from_env() {
  const char* v = std::getenv("ZAZUV_PROFILE");
  if (!v || !is_profile_name(v)) return std::nullopt;
  return std::string(v);
}

bool profile_is_set() { return std::getenv("ZAZUV_PROFILE") != nullptr; }

AppDirs dirs_from_env() {
  AppDirs dirs;
  if (auto base = xdg_base("XDG_CONFIG_HOME", ".config")) dirs.roaming = *base / kAppIdentifier;
  if (auto base = xdg_base("XDG_DATA_HOME", ".local/share")) dirs.local = *base / kAppIdentifier;
  // One reason serves both folders, though one can be known without the other: with HOME unset and
  // only XDG_DATA_HOME absolute, local is set and roaming is not.
  if (!dirs.roaming || !dirs.local) dirs.unknown_reason = "HOME is not set";
  dirs.profile = profile_from_env();
  return dirs;
}

std::filesystem::path app_data_dir(const AppDirs& dirs) {
  if (dirs.roaming) return under_profile(*dirs.roaming, dirs);
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return under_profile(tmp / "zazuv-update", dirs);
}

std::expected<std::filesystem::path, IpcError> profile_data_dir(const AppDirs& dirs) {
  if (!dirs.local) {
    return std::unexpected(
        IpcError{fmt::format("the app data folder is unknown: {}", dirs.unknown_reason), IpcErrorKind::io});
  }
  return under_profile(*dirs.local, dirs);
}

std::optional<std::filesystem::path> repos_dir(const AppDirs& dirs) {
  if (!dirs.local) return std::nullopt;
  return under_profile(*dirs.local, dirs) / "repos";
}

std::expected<std::filesystem::path, IpcError> themes_dir(const AppDirs& dirs) {
  if (!dirs.roaming) {
    return std::unexpected(IpcError{fmt::format("no app config folder: {}", dirs.unknown_reason), IpcErrorKind::io});
  }
  return under_profile(*dirs.roaming, dirs) / "themes";
}

std::optional<std::filesystem::path> settings_file(const AppDirs& dirs, std::string_view name) {
  if (!dirs.roaming) return std::nullopt;
  // The profile goes into the file name here, not through under_profile, so the settings of all
  // profiles lie side by side in the roaming folder.
  if (dirs.profile) return *dirs.roaming / fmt::format("{}-{}.json", name, *dirs.profile);
  return *dirs.roaming / fmt::format("{}.json", name);
}

std::optional<std::uint64_t> env_seconds(std::string_view name) {
  auto text = env_text(std::string(name).c_str());
  if (!text) return std::nullopt;
  std::string_view t = *text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // from_chars stops at the first character that is not a digit, so the end test is what refuses
  // "30s". A number too large for 64 bits is refused through ec. Zero gives none, like an unset
  // variable.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty() || value == 0) return std::nullopt;
  return value;
}

}  // namespace zazuv::lib
