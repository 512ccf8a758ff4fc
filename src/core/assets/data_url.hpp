#pragma once
// Picture data as the interface sends it: a data URL or bare base64 text.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zazuv::assets {

// Trims; after a leading "data:", keeps what follows the first "base64,"
// (the media type is not looked at). The rest must be canonical standard
// base64 with '=' padding and no white space; anything else is the refusal
// "the image data is broken (not base64)".
Result<std::string> decode_data_url(std::string_view text);

}  // namespace zazuv::assets
