#pragma once
// The application's identifier: the name of its folders under the user's
// configuration and data folders.

#include <string_view>

namespace zazuv::lib {

inline constexpr std::string_view kAppIdentifier = "org.zazuv.desktop";

}  // namespace zazuv::lib
