#pragma once
// Arithmetic in the ring R_q = Z_3329[X]/(X^256 + 1) of ML-KEM: the
// number-theoretic transform, products in the transformed domain, and the
// byte and compression codings. Coefficients are kept reduced to [0, q).
//
// Nothing here branches on or indexes by a coefficient, so secret
// polynomials are handled in constant time; reductions use multiplications
// in place of the division a compiler may emit at low optimisation.

#include <array>
#include <cstdint>
#include <span>

namespace zazuv::tls_pq::ml_kem_poly {

inline constexpr int kN = 256;
inline constexpr std::uint32_t kQ = 3329;

using Poly = std::array<std::uint16_t, kN>;

// a mod q for a < 2^26, without division.
constexpr std::uint16_t reduce(std::uint32_t a) {
  // 1290167 = floor(2^32 / q): the quotient estimate is at most one short.
  std::uint32_t t = static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) * 1290167u) >> 32);
  std::uint32_t r = a - t * kQ;  // in [0, 2q)
  r -= kQ;
  r += kQ & static_cast<std::uint32_t>(-static_cast<std::int32_t>(r >> 31));
  return static_cast<std::uint16_t>(r);
}

void ntt(Poly& f);
void inv_ntt(Poly& f);
// The product of two transformed polynomials (FIPS 203 MultiplyNTTs).
Poly multiply_ntt(const Poly& f, const Poly& g);
// acc += f * g in the transformed domain.
void multiply_add_ntt(Poly& acc, const Poly& f, const Poly& g);
void add(Poly& f, const Poly& g);
void sub(Poly& f, const Poly& g);

// ByteEncode_d / ByteDecode_d: 32 * d bytes. Decoding with d = 12 reduces
// every value mod q, as the encapsulation-key check expects.
void byte_encode(const Poly& f, int d, std::span<std::uint8_t> out);
Poly byte_decode(std::span<const std::uint8_t> in, int d);

// Compress_d and Decompress_d on every coefficient.
void compress(Poly& f, int d);
void decompress(Poly& f, int d);

// SamplePolyCBD for eta = 2 from 128 bytes.
Poly sample_cbd2(std::span<const std::uint8_t, 128> bytes);

// SampleNTT: fills `f` with the accepted 12-bit candidates of `stream`;
// false when the stream runs out first. The caller then asks the
// extendable-output function for a longer stream, which begins with the
// shorter one, and samples again.
bool sample_ntt(std::span<const std::uint8_t> stream, Poly& f);

}  // namespace zazuv::tls_pq::ml_kem_poly
