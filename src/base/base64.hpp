#pragma once
// Base64 text of bytes: the standard alphabet with "=" padding.

#include <string>
#include <string_view>

namespace zazuv::base64 {

std::string encode(std::string_view bytes);

}  // namespace zazuv::base64
