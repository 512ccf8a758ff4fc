#pragma once
// Integer division rounding towards minus infinity, and the matching
// non-negative remainder (for a positive divisor).

#include <cstdint>

namespace zazuv {

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  return a - floor_div(a, b) * b;
}

}  // namespace zazuv
