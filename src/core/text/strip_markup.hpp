#pragma once
// The markup stripper behind counts::strip_markup, writing into a buffer the
// caller owns so that counting needs no second copy.

#include <string>
#include <string_view>

namespace zazuv::text {

// Replaces `out` with the countable text of `text`.
void strip_markup_into(std::string_view text, std::string& out);

}  // namespace zazuv::text
