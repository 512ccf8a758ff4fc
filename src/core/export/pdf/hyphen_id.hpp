#pragma once
// Soft hyphens for Indonesian, by syllable: the engine has no Indonesian
// patterns of its own.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::hyphen_id {

// Byte positions in `word` where a soft hyphen may go; none for a word that
// holds anything but ASCII letters.
std::vector<std::size_t> break_points(std::string_view word);

// The text with U+00AD at each break point of each word (a run of letters
// and digits).
std::string hyphenate_text(std::string_view text);

}  // namespace zazuv::hyphen_id
