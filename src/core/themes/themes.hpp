#pragma once
// The user's colour themes: JSON files in the themes folder, listed with
// their text, imported under tidy names and removed into the folder's
// `removed` subfolder, so nothing the user made is destroyed. The themes'
// content is the interface's business; only names, sizes and encoding are
// checked here.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "core/project/records/app_payloads.hpp"

namespace zazuv::themes {

inline constexpr std::uint64_t kMaxThemeBytes = 65'536;
inline constexpr std::size_t kMaxListed = 100;
inline constexpr std::size_t kMaxStemChars = 40;
inline constexpr std::string_view kRemovedFolder = "removed";

enum class ThemeRefusal : std::uint8_t { not_absolute, not_file, not_json_ext, too_large, not_utf8, bad_file };

CoreError refusal(ThemeRefusal r);

Result<ThemesListing> list(const FileAccess& files, const std::filesystem::path& folder);
Result<ThemeFile> import_theme(const FileAccess& files, const std::filesystem::path& folder,
                               const std::filesystem::path& path, bool replace);
Result<ThemesListing> remove_theme(const FileAccess& files, const std::filesystem::path& folder,
                                   std::string_view file);

bool has_json_ext(std::string_view name);
bool is_theme_name(std::string_view name);
// The text with one leading U+FEFF removed.
std::string decode_text(std::string_view bytes);
// The tidy stored name of a chosen file's name: "Dark Café (2).JSON" gives
// "dark-cafe-2.json".
std::string file_name_for(std::string_view name);
Result<void> move_to_removed(const FileAccess& files, const std::filesystem::path& folder, std::string_view name);

}  // namespace zazuv::themes
