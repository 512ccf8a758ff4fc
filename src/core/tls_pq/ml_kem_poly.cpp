/*
 * Works on 256-coefficient polynomials that stay reduced to [0, q) between calls. A product takes
 * both factors through ntt, multiplies them pairwise in the transformed domain and returns through
 * inv_ntt, while the coding and sampling functions turn coefficients into bytes and back. The root
 * tables and the division shortcuts are computed or checked at compile time, so a wrong constant
 * stops the build. At run time sums and products are brought back by reduce, whose input must stay
 * below 2^26.
 */
#include "core/tls_pq/ml_kem_poly.hpp"

#include <cstddef>

namespace zazuv::tls_pq::ml_kem_poly {

namespace {

constexpr std::uint32_t pow_mod(std::uint32_t base, std::uint32_t e) {
  std::uint32_t r = 1;
  for (; e > 0; --e) r = r * base % kQ;
  return r;
}

// Bit 0 moves to bit 6 and so on: 1 becomes 64, so kZetas[1] is 17^64 mod q = 1729.
constexpr std::uint32_t bit_rev7(std::uint32_t i) {
  std::uint32_t r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1u) << (6 - b);
  return r;
}

// zeta^BitRev7(i) and zeta^(2 BitRev7(i) + 1) for the primitive 256th root
// of unity zeta = 17.
constexpr std::array<std::uint16_t, 128> kZetas = [] {
  std::array<std::uint16_t, 128> z{};
  for (std::uint32_t i = 0; i < 128; ++i) z[i] = static_cast<std::uint16_t>(pow_mod(17, bit_rev7(i)));
  return z;
}();
constexpr std::array<std::uint16_t, 128> kGammas = [] {
  std::array<std::uint16_t, 128> z{};
  for (std::uint32_t i = 0; i < 128; ++i) z[i] = static_cast<std::uint16_t>(pow_mod(17, 2 * bit_rev7(i) + 1));
  return z;
}();
static_assert(kZetas[1] == 1729 && kGammas[0] == 17);

// n^-1 mod q for n = 128 butterflies' worth of halving.
constexpr std::uint32_t kInv128 = 3303;
static_assert(kInv128 * 128 % kQ == 1);

// Probes reduce where its quotient estimate could slip: around multiples of q, at one and two full
// products, and at the top of its range.
static_assert([] {
  for (std::uint32_t a : {0u, 1u, kQ - 1, kQ, 2 * kQ - 1, 2 * kQ, (kQ - 1) * (kQ - 1), 2 * (kQ - 1) * (kQ - 1),
                          (1u << 26) - 1}) {
    if (reduce(a) != a % kQ) return false;
  }
  return true;
}());

std::uint16_t cond_sub_q(std::uint32_t a) {  // a < 2q
  return reduce(a);
}

// round(2^d x / q) mod 2^d for x < q: the division by q is a multiplication
// by ceil(2^35 / q), exact for every numerator below 2^23.
constexpr std::uint16_t compress_one(std::uint32_t x, int d) {
  // Adding kQ / 2 = 1664 rounds to nearest. For d = 1, x = 832 gives 3328 / 3329 = 0 and x = 833
  // gives 3330 / 3329 = 1; x = 3328 gives 2, which the mask wraps to 0.
  std::uint64_t num = (static_cast<std::uint64_t>(x) << d) + kQ / 2;
  return static_cast<std::uint16_t>(((num * 10321340u) >> 35) & ((1u << d) - 1));
}
constexpr std::uint16_t decompress_one(std::uint32_t y, int d) {
  return static_cast<std::uint16_t>((y * kQ + (1u << (d - 1))) >> d);
}

// Compares the shortcut with real division for every x; a new d belongs in this list before it is
// used.
static_assert([] {
  for (int d : {1, 4, 10, 11}) {
    for (std::uint32_t x = 0; x < kQ; ++x) {
      std::uint32_t want = static_cast<std::uint32_t>(((x << d) + kQ / 2) / kQ) & ((1u << d) - 1);
      if (compress_one(x, d) != want) return false;
    }
  }
  return true;
}());

}  // namespace

// Seven layers use kZetas[1] to kZetas[127] in order and stop at pairs, because q has a 256th root
// of unity but no 512th.
void ntt(Poly& f) {
  int k = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      std::uint32_t zeta = kZetas[k++];
      for (int j = start; j < start + len; ++j) {
        std::uint32_t t = reduce(zeta * f[j + len]);
        // Adding kQ first keeps the unsigned difference from wrapping. f[j] is overwritten last,
        // since both results need its old value.
        f[j + len] = cond_sub_q(f[j] + kQ - t);
        f[j] = cond_sub_q(f[j] + t);
      }
    }
  }
}

// Walks the same table backwards. The mirrored entry is the negated inverse of the one ntt used,
// and the swapped subtraction below cancels that sign.
void inv_ntt(Poly& f) {
  int k = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      std::uint32_t zeta = kZetas[k--];
      for (int j = start; j < start + len; ++j) {
        std::uint32_t t = f[j];
        f[j] = cond_sub_q(t + f[j + len]);
        // The unreduced difference is at most 6657, and 3328 * 6657 is still below 2^26.
        f[j + len] = reduce(zeta * (f[j + len] + kQ - t));
      }
    }
  }
  // Each of the seven layers doubled the values, so 2^7 = 128 is divided out here.
  for (auto& c : f) c = reduce(c * kInv128);
}

// Each pair is a0 + a1 X modulo X^2 - kGammas[i], so the X^2 term folds back into c0 times gamma.
void multiply_add_ntt(Poly& acc, const Poly& f, const Poly& g) {
  for (int i = 0; i < 128; ++i) {
    std::uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    // Without the inner reduce, three factors below q would overflow 32 bits.
    std::uint32_t c0 = reduce(a0 * b0 + reduce(a1 * b1) * kGammas[i]);
    std::uint32_t c1 = reduce(a0 * b1 + a1 * b0);
    acc[2 * i] = cond_sub_q(acc[2 * i] + c0);
    acc[2 * i + 1] = cond_sub_q(acc[2 * i + 1] + c1);
  }
}

Poly multiply_ntt(const Poly& f, const Poly& g) {
  Poly h{};
  multiply_add_ntt(h, f, g);
  return h;
}

void add(Poly& f, const Poly& g) {
  for (int i = 0; i < kN; ++i) f[i] = cond_sub_q(f[i] + g[i]);
}

void sub(Poly& f, const Poly& g) {
  for (int i = 0; i < kN; ++i) f[i] = cond_sub_q(f[i] + kQ - g[i]);
}

// Packs low bits first, so each value must be below 2^d or it spills into its neighbour. With d =
// 12, 0x123 and 0x456 become 23 61 45. The 256 * d bits fill whole bytes, leaving nothing to
// flush.
void byte_encode(const Poly& f, int d, std::span<std::uint8_t> out) {
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t o = 0;
  for (int i = 0; i < kN; ++i) {
    acc |= static_cast<std::uint32_t>(f[i]) << bits;
    bits += d;
    while (bits >= 8) {
      out[o++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

Poly byte_decode(std::span<const std::uint8_t> in, int d) {
  Poly f{};
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t o = 0;
  const std::uint32_t mask = (1u << d) - 1;
  for (int i = 0; i < kN; ++i) {
    while (bits < d) {
      acc |= static_cast<std::uint32_t>(in[o++]) << bits;
      bits += 8;
    }
    std::uint32_t v = acc & mask;
    acc >>= d;
    bits -= d;
    // Twelve bits can hold 3329 to 4095; 3329 becomes 0 here, so encoding it again gives different
    // bytes.
    f[i] = d == 12 ? reduce(v) : static_cast<std::uint16_t>(v);
  }
  return f;
}

void compress(Poly& f, int d) {
  for (auto& c : f) c = compress_one(c, d);
}

void decompress(Poly& f, int d) {
  for (auto& c : f) c = decompress_one(c, d);
}

Poly sample_cbd2(std::span<const std::uint8_t, 128> bytes) {
  Poly f{};
  for (int i = 0; i < kN; ++i) {
    std::uint32_t b = bytes[i / 2] >> (4 * (i % 2));
    std::uint32_t x = (b & 1u) + ((b >> 1) & 1u);
    std::uint32_t y = ((b >> 2) & 1u) + ((b >> 3) & 1u);
    // x - y lies in -2 to 2; the nibble 0100 gives -1, stored as 3328.
    f[i] = cond_sub_q(kQ + x - y);
  }
  return f;
}

// Three bytes give two candidates: 01 23 45 yields 0x301 and 0x452. Values from q up are dropped
// rather than reduced, which would favour small residues. Each call refills f from index 0.
bool sample_ntt(std::span<const std::uint8_t> stream, Poly& f) {
  int j = 0;
  for (std::size_t p = 0; p + 3 <= stream.size() && j < kN; p += 3) {
    std::uint32_t c0 = stream[p], c1 = stream[p + 1], c2 = stream[p + 2];
    std::uint32_t d1 = c0 | ((c1 & 0x0Fu) << 8);
    std::uint32_t d2 = (c1 >> 4) | (c2 << 4);
    if (d1 < kQ) f[j++] = static_cast<std::uint16_t>(d1);
    // d1 may just have filled the last slot, hence the second bound check.
    if (d2 < kQ && j < kN) f[j++] = static_cast<std::uint16_t>(d2);
  }
  return j == kN;
}

}  // namespace zazuv::tls_pq::ml_kem_poly
