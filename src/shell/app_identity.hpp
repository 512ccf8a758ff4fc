#pragma once
// The application's identifier: the name of its folders under the user's
// configuration and data folders.

#include <string_view>

namespace zazuv::lib {

inline constexpr std::string_view kAppIdentifier = "org.zazuv.desktop";
// The product name (also the prefix of the updater's temporary folders) and
// the version of this build, as both programs report them.
inline constexpr std::string_view kAppName = "Zazuv";
inline constexpr std::string_view kAppVersion = "0.1.0-beta.1";

}  // namespace zazuv::lib
