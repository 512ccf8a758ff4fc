#pragma once
// Where the tokens of a text start, for the comparison itself: one offset a
// token, which is cheaper to build and to walk than a slice a token.

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "core/diff/diff_records.hpp"

namespace zazuv::diff {

// The byte offset of every token of `text` (as tokenize() cuts it), handed
// to `sink` in order, a block of a few thousand at a time, so that a caller
// that needs each token once never holds them all: token t is
// text[start t, start t + 1), the last one ending at text.size().
using StartsSink = void (*)(void* context, const std::size_t* block, std::size_t size);
void token_starts(std::string_view text, DiffGranularity granularity, StartsSink sink, void* context);

template <typename F>
void each_token_start_block(std::string_view text, DiffGranularity granularity, F&& on_block) {
  token_starts(
      text, granularity,
      [](void* context, const std::size_t* block, std::size_t size) {
        (*static_cast<std::remove_reference_t<F>*>(context))(block, size);
      },
      &on_block);
}

// Calls `on_token(from, to)` for every token text[from, to), in order.
template <typename F>
void each_token(std::string_view text, DiffGranularity granularity, F&& on_token) {
  // Each start closes the token before it; the first start is 0.
  std::size_t from = 0;
  each_token_start_block(text, granularity, [&](const std::size_t* starts, std::size_t size) {
    std::size_t at = from;
    for (std::size_t k = 0; k < size; ++k) {
      if (starts[k] != at) on_token(at, starts[k]);
      at = starts[k];
    }
    from = at;
  });
  if (from < text.size()) on_token(from, text.size());
}

}  // namespace zazuv::diff
