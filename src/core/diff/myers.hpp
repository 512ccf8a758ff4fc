#pragma once
// Myers' O(ND) difference algorithm in linear space (divide and conquer on
// the middle snake), over sequences of token numbers. No heuristics and no
// deadline: the script is always a shortest one.

#include <cstdint>
#include <span>
#include <vector>

namespace zazuv::diff {

// Which elements are not part of the common subsequence: `old_changed[i]`
// for a deleted a[i], `new_changed[j]` for an inserted b[j]. The unchanged
// elements of both, read in order, pair up one to one.
struct ChangeMarks {
  std::vector<std::uint8_t> old_changed;
  std::vector<std::uint8_t> new_changed;
};

ChangeMarks myers_marks(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

}  // namespace zazuv::diff
