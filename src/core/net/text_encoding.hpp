#pragma once
// The labels of the WHATWG Encoding Standard and a decoder for the
// encodings they name.

#include <optional>
#include <string>
#include <string_view>

namespace zazuv::net {

// The encoding's name in the standard ("UTF-8", "windows-1252", "UTF-16LE",
// "Shift_JIS", ...) for a label (ASCII blanks around it and case ignored),
// or none for a label the standard does not list.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes `bytes` in the named encoding (a name encoding_for_label gives),
// malformed sequences as U+FFFD; none when this build cannot decode it.
std::optional<std::string> decode_as(std::string_view encoding, std::string_view bytes);

}  // namespace zazuv::net
