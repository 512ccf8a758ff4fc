#pragma once
// Percent-decoding of URL parts.

#include <string>
#include <string_view>

namespace zazuv::percent {

// Each "%" with two hexadecimal digits becomes its byte; anything else,
// a malformed escape among it, stays as it stands. The result may hold any
// bytes: callers check it as the text they need.
std::string decode(std::string_view text);

}  // namespace zazuv::percent
