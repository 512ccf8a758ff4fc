#pragma once
// The replies around the program's own surroundings: the system's fonts,
// colour theme files and the window's backdrop effect.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"

namespace zazuv {

struct SystemFont {
  std::string family;
  bool monospace = false;
  bool operator==(const SystemFont&) const = default;
};

enum class ThemeFileError : std::uint8_t { too_large, not_utf8, unreadable };

struct ThemeFile {
  std::string file;  // the name in the themes folder
  std::uint32_t bytes = 0;
  std::optional<std::string> text;  // when it could be read
  std::optional<ThemeFileError> error;
  bool operator==(const ThemeFile&) const = default;
};

struct ThemesListing {
  std::string dir;
  std::vector<ThemeFile> files;  // sorted, at most 100
  bool operator==(const ThemesListing&) const = default;
};

enum class VibrancyEffect : std::uint8_t { mica, acrylic, none };
enum class AppliedEffect : std::uint8_t { mica, acrylic, vibrancy, none };

struct VibrancyResult {
  AppliedEffect applied = AppliedEffect::none;
  // Why the asked effect is not in force: "unsupported", "transparency_off"
  // or "failed: " and the system's text.
  std::optional<std::string> reason;
  bool operator==(const VibrancyResult&) const = default;
};

constexpr auto json_record(std::type_identity<SystemFont>) {
  using T = SystemFont;
  return json::record<T>("SystemFont", json::field("family", &T::family), json::field("monospace", &T::monospace));
}

constexpr auto json_enum(std::type_identity<ThemeFileError>) {
  return json::enumeration<ThemeFileError>("ThemeFileError", "too_large", "not_utf8", "unreadable");
}

constexpr auto json_record(std::type_identity<ThemeFile>) {
  using T = ThemeFile;
  return json::record<T>("ThemeFile", json::field("file", &T::file), json::field("bytes", &T::bytes),
                         json::field("text", &T::text), json::field("error", &T::error));
}

constexpr auto json_record(std::type_identity<ThemesListing>) {
  using T = ThemesListing;
  return json::record<T>("ThemesListing", json::field("dir", &T::dir), json::field("files", &T::files));
}

constexpr auto json_enum(std::type_identity<VibrancyEffect>) {
  return json::enumeration<VibrancyEffect>("VibrancyEffect", "mica", "acrylic", "none");
}

constexpr auto json_enum(std::type_identity<AppliedEffect>) {
  return json::enumeration<AppliedEffect>("AppliedEffect", "mica", "acrylic", "vibrancy", "none");
}

constexpr auto json_record(std::type_identity<VibrancyResult>) {
  using T = VibrancyResult;
  return json::record<T>("VibrancyResult", json::field("applied", &T::applied), json::field("reason", &T::reason));
}

}  // namespace zazuv
