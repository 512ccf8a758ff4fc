#pragma once
// Fitting a picture within a square of a given side.

#include <cstdint>
#include <utility>

#include "core/assets/picture/picture.hpp"

namespace zazuv::assets {

struct FitSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FitSize&) const = default;
};

// Unchanged when the longer side is at most `limit`; else each side
// round(limit * side / longer), at least 1.
FitSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t limit);
// The pixels scaled to exactly that size with a Catmull-Rom filter.
Pixels scale_to(const Pixels& in, FitSize size);

}  // namespace zazuv::assets
