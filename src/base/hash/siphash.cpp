/*
 * Computes a 64-bit keyed hash; the round counts are template arguments, so both public variants
 * share one body. The key seeds four words of state, each 8-byte block is mixed in, and final
 * rounds precede folding the state to one number.
 */
#include "base/hash/siphash.hpp"

#include <bit>
#include <random>

namespace zazuv::hash {

namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// Shifting byte by byte gives the same number on machines of either byte order; n must be at most
// 8.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

template <int C, int D>
std::uint64_t siphash(const SipKey& key, std::string_view bytes) {
  State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
          key.k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  auto compress = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < C; ++i) s.round();
    s.v0 ^= m;
  };
  for (std::size_t i = 0; i < whole; i += 8) compress(load_le(p + i, 8));
  // This block is fed even for empty input: the 0 to 7 left-over bytes sit at the low end, the
  // length modulo 256 in the top byte. For 10 bytes, two are left over and the top byte is 0x0a.
  compress(load_le(p + whole, n - whole) | (static_cast<std::uint64_t>(n & 0xff) << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < D; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t siphash13(const SipKey& key, std::string_view bytes) { return siphash<1, 3>(key, bytes); }
std::uint64_t siphash24(const SipKey& key, std::string_view bytes) { return siphash<2, 4>(key, bytes); }

const SipKey& process_sip_key() {
  // Drawn on the first call, while other threads wait; results under this key compare only within
  // one process.
  static const SipKey key = [] {
    std::random_device rd;
    auto draw = [&] { return (static_cast<std::uint64_t>(rd()) << 32) | rd(); };
    return SipKey{draw(), draw()};
  }();
  return key;
}

}  // namespace zazuv::hash
