#pragma once
// Unicode services over UTF-8 text, a thin layer on ICU.
//
// Every function takes UTF-8 and gives UTF-8. An ill-formed sequence in the
// input is read as U+FFFD (one replacement per maximal ill-formed part), so
// the output is always well-formed.

#include <cstddef>
#include <string>
#include <string_view>

namespace zazuv::unicode {

// Normalisation form C (canonical composition).
std::string nfc(std::string_view utf8);
// Normalisation form KD (compatibility decomposition).
std::string nfkd(std::string_view utf8);
// Full Unicode lower-casing, independent of any locale: one character may
// become several (U+0130 becomes "i" and U+0307), final sigma is respected.
std::string to_lower(std::string_view utf8);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong
// forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8 text that can be shown: each byte that does not begin a
// well-formed sequence becomes U+FFFD; well-formed text comes back as it is.
std::string lossy_utf8(std::string_view bytes);
// How many UTF-16 code units the text takes.
std::size_t utf16_length(std::string_view utf8);
// The code points of well-formed UTF-8: each byte that is no continuation
// byte counts one.
std::size_t code_point_count(std::string_view utf8);

// The White_Space property.
bool is_white_space(char32_t c);
// The text without White_Space characters at either end.
std::string trim_white_space(std::string_view utf8);
// The text as code points, and back.
std::u32string to_utf32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);

}  // namespace zazuv::unicode
