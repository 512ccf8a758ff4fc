#pragma once
// The seeded random generator of names and family suggestions: SplitMix64.
// Seeded batches are reproduced only by exactly this generator and the
// order of draws of its callers.

#include <cstdint>

namespace zazuv {

class NameRng {
 public:
  explicit NameRng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next_u64();
  // The high 64 bits of next_u64() × n: below n for n > 0, 0 for n = 0.
  std::uint64_t below(std::uint64_t n);

 private:
  std::uint64_t state_;
};

namespace names {
// Nanoseconds since 1970-01-01 UTC, the low 64 bits; 0 before 1970.
std::uint64_t now_nanos();
}  // namespace names

}  // namespace zazuv
