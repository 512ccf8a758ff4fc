#pragma once
// Display names of custom codex kinds.

#include <string>
#include <string_view>

namespace zazuv::kinds {

// NFC; control and invisible formatting characters become blanks; runs of
// white space become one blank and the ends are trimmed.
std::string clean_kind_name(std::string_view text);

}  // namespace zazuv::kinds
