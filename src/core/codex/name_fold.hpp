#pragma once
// Folding codex names into match patterns: white space, romanised long
// vowels written with macrons, and the UTF-16 measures the interface uses.

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/records/codex_entry.hpp"

namespace zazuv::matcher {

// NFC, trimmed of White_Space, every inner run of white space one blank.
std::string collapse_whitespace(std::string_view text);
// A text without macron vowels gives itself; one with them gives itself,
// the plain-vowel spelling and the doubled long-vowel spelling.
std::vector<std::string> macron_variants(std::string_view text);

// The names the matcher code uses for the same two steps.
inline std::string normalize_name(std::string_view text) { return collapse_whitespace(text); }
inline std::vector<std::string> name_variants(std::string_view text) { return macron_variants(text); }

// UTF-16 code units of a text; comparison code unit by code unit.
std::size_t utf16_len(std::string_view text);
std::strong_ordering utf16_cmp(std::string_view a, std::string_view b);

// `sensitive` 0, `auto` 1, `insensitive` 2.
int case_rank(AliasCase c);

}  // namespace zazuv::matcher
