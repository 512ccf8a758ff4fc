#pragma once
// Web and mail addresses as the Markdown autolink rules see them. The mark
// scanner steps over an address that holds a "{", so that a "{++" glued to a
// URL's path stays part of the URL.

#include <cstddef>
#include <string_view>

namespace zazuv::text {

// The length of the address at the start of `s` (0 when there is none).
// `in_link` is true inside the text of an open link, where "]" and an
// unclosed "[" end the address.
std::size_t address_length(std::string_view s, bool in_link);

}  // namespace zazuv::text
