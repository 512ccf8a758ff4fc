#pragma once
// Where the tokens of a text start, for the comparison itself: one offset a
// token, which is cheaper to build and to walk than a slice a token.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/history/records/diff.hpp"

namespace zazuv::diff {

// The byte offset of every token of `text` (as tokenize() cuts it), then
// text.size(): token t is text[starts[t], starts[t + 1]).
void token_starts(std::string_view text, DiffGranularity granularity, std::vector<std::size_t>& starts);

}  // namespace zazuv::diff
