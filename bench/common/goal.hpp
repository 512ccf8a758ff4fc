#pragma once
// The goal line printed beside a figure that has one: "goal ≤ 0.3×: met".

#include <cstdio>

namespace zazuv::bench {

// A figure that must stay at or under `bound`; `unit` follows the bound
// ("×" for a ratio to the peer, " ms" for a time).
inline bool goal_at_most(double value, double bound, const char* unit = "×") {
  const bool met = value <= bound;
  std::printf("    goal ≤ %g%s: %s\n", bound, unit, met ? "met" : "not met");
  return met;
}

// A figure that must reach `bound` or more.
inline bool goal_at_least(double value, double bound, const char* unit = "×") {
  const bool met = value >= bound;
  std::printf("    goal ≥ %g%s: %s\n", bound, unit, met ? "met" : "not met");
  return met;
}

}  // namespace zazuv::bench
