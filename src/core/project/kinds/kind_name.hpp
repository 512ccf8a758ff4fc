#pragma once
// Cleaning the display name of a custom codex kind as written by hand.

#include <string>
#include <string_view>

namespace zazuv::kinds {

// Normalisation form C; control and invisible characters become blanks;
// runs of white space collapse to one blank; the ends are trimmed. May be
// empty.
std::string clean_kind_name(std::string_view name);

}  // namespace zazuv::kinds
