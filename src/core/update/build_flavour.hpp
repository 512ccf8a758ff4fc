#pragma once
// The build's edition, shared by the updater (which refuses installers of
// the other edition) and problem reports.

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/json/record.hpp"

namespace zazuv::update {

enum class BuildFlavour : std::uint8_t { plain, ai };

constexpr auto json_enum(std::type_identity<BuildFlavour>) {
  return json::enumeration<BuildFlavour>("BuildFlavour", "plain", "ai");
}

// This build is the AI edition.
inline constexpr BuildFlavour kBuildFlavour = BuildFlavour::ai;

// The file-name prefix of the edition's installers.
constexpr std::string_view installer_prefix(BuildFlavour f) {
  return f == BuildFlavour::plain ? "zazuv_" : "zazuv-ai_";
}

}  // namespace zazuv::update
