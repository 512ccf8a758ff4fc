#pragma once
// Comparing two texts by words or by characters, for the history, the
// revision rounds and the conflict views. The edit script is Myers' shortest
// one (myers.hpp); readability comes after it: a change in a row of repeated
// tokens is slid to its last possible place, and blanks standing alone
// between two changes are folded into them.

#include <string_view>
#include <vector>

#include "core/diff/diff_records.hpp"

namespace zazuv::diff {

// Slices of the text that, joined in order, give the text back exactly.
// Word granularity: runs of white space, words (letters, numbers and marks,
// joined across one apostrophe, hyphen or right single quote between word
// characters), and every other character alone. Char granularity: extended
// grapheme clusters (CR LF one token).
std::vector<std::string_view> tokenize(std::string_view text, DiffGranularity granularity);

// The operations that turn `old_text` into `new_text`: equal and delete runs
// read in order give the old text, equal and insert runs the new one.
std::vector<DiffOp> diff_ops(std::string_view old_text, std::string_view new_text, DiffGranularity granularity);

// diff_ops with the words and characters (counts::count_text) of every insert
// run summed in `inserted` and of every delete run in `deleted`.
Diff diff_with_counts(std::string_view old_text, std::string_view new_text, DiffGranularity granularity);

// ASCII letters and digits; beyond ASCII, letters, numbers and combining
// marks that are not CJK characters (those are words by themselves).
bool is_word_char(char32_t c);

}  // namespace zazuv::diff
