#pragma once
// Two versions of the same generated prose: the second has one word in
// `one_in` replaced, dropped or doubled. For the comparison benchmarks.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/book_gen.hpp"

namespace zazuv::bench {

struct EditedPair {
  std::string old_text;
  std::string new_text;
  std::size_t edits = 0;
};

// Lines of twelve words.
inline EditedPair edited_pair(std::size_t words_total, std::uint64_t one_in, std::uint64_t seed) {
  const auto& words = detail::plain_words();
  detail::Rng rng(seed);
  EditedPair out;
  for (std::size_t i = 0; i < words_total; ++i) {
    const std::string_view w = words[rng.below(words.size())];
    const char* gap = (i % 12 == 11) ? "\n" : " ";
    out.old_text.append(w).append(gap);
    if (rng.below(one_in) != 0) {
      out.new_text.append(w).append(gap);
      continue;
    }
    ++out.edits;
    switch (rng.below(3)) {
      case 0: out.new_text.append(words[rng.below(words.size())]).append(gap); break;
      case 1: break;
      default: out.new_text.append(w).append(" ").append(w).append(gap); break;
    }
  }
  return out;
}

}  // namespace zazuv::bench
