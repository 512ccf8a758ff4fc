/*
 * Advances the state by a constant on each draw and scrambles a copy, so the seed alone fixes the
 * sequence.
 */
#include "core/names/name_rng.hpp"

#include <chrono>

namespace zazuv {

std::uint64_t NameRng::next_u64() {
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t NameRng::below(std::uint64_t n) {
  // The product needs 128 bits. For n = 10 and a draw of 2^63 its high half is 5.
  const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * n;
  return static_cast<std::uint64_t>(product >> 64);
}

namespace names {

std::uint64_t now_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace names
}  // namespace zazuv
