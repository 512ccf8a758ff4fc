// Sixteen inputs at once with AVX-512: each zmm register holds one state
// word of all sixteen, and the thirty-two registers hold the whole state
// and the whole message, so the rounds run without touching memory; the
// rotations are single instructions.

#include "base/hash/blake3_kernels.hpp"

#if defined(__x86_64__)

// GCC 12's AVX-512 intrinsics build their results from a deliberately
// undefined vector, which its own uninitialised-use warning reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#define ZAZUV_AVX512 __attribute__((target("avx512f")))

namespace zazuv::hash::detail {
namespace {

using V = __m512i;

ZAZUV_AVX512 inline V add(V a, V b) { return _mm512_add_epi32(a, b); }
ZAZUV_AVX512 inline V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
ZAZUV_AVX512 inline V set1(std::uint32_t w) { return _mm512_set1_epi32(static_cast<int>(w)); }

ZAZUV_AVX512 inline void g(V v[16], int a, int b, int c, int d, V x, V y) {
  v[a] = add(add(v[a], v[b]), x);
  v[d] = _mm512_ror_epi32(xor_(v[d], v[a]), 16);
  v[c] = add(v[c], v[d]);
  v[b] = _mm512_ror_epi32(xor_(v[b], v[c]), 12);
  v[a] = add(add(v[a], v[b]), y);
  v[d] = _mm512_ror_epi32(xor_(v[d], v[a]), 8);
  v[c] = add(v[c], v[d]);
  v[b] = _mm512_ror_epi32(xor_(v[b], v[c]), 7);
}

template <int R>
ZAZUV_AVX512 inline void round(V v[16], const V m[16]) {
  constexpr const auto& s = kSchedule[R];
  g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// One block of all sixteen lanes: h becomes the new chaining values.
ZAZUV_AVX512 inline void compress16(V h[8], const V m[16], V counter_lo, V counter_hi, V len, V flags) {
  V v[16] = {h[0],         h[1],         h[2],         h[3],         h[4],       h[5],       h[6], h[7],
             set1(kIv[0]), set1(kIv[1]), set1(kIv[2]), set1(kIv[3]), counter_lo, counter_hi, len,  flags};
  round<0>(v, m);
  round<1>(v, m);
  round<2>(v, m);
  round<3>(v, m);
  round<4>(v, m);
  round<5>(v, m);
  round<6>(v, m);
  for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
}

// Sixteen rows of sixteen words become sixteen columns: row k of the
// result holds word k of every input row. Within each 128-bit quarter a
// 4x4 transpose of words, then the quarters gathered in two steps.
ZAZUV_AVX512 inline void transpose16(V r[16]) {
  V q[16];
  for (int g4 = 0; g4 < 4; ++g4) {
    const V* x = r + 4 * g4;
    const V lo01 = _mm512_unpacklo_epi32(x[0], x[1]), hi01 = _mm512_unpackhi_epi32(x[0], x[1]);
    const V lo23 = _mm512_unpacklo_epi32(x[2], x[3]), hi23 = _mm512_unpackhi_epi32(x[2], x[3]);
    // q[4 * g4 + j], quarter t: word 4t + j of rows 4g4 .. 4g4 + 3.
    q[4 * g4 + 0] = _mm512_unpacklo_epi64(lo01, lo23);
    q[4 * g4 + 1] = _mm512_unpackhi_epi64(lo01, lo23);
    q[4 * g4 + 2] = _mm512_unpacklo_epi64(hi01, hi23);
    q[4 * g4 + 3] = _mm512_unpackhi_epi64(hi01, hi23);
  }
  for (int j = 0; j < 4; ++j) {
    // Quarters 0 and 1 of rows 0-3 and 4-7, then of rows 8-11 and 12-15;
    // likewise quarters 2 and 3.
    const V p = _mm512_shuffle_i32x4(q[j], q[4 + j], 0x44);
    const V s = _mm512_shuffle_i32x4(q[8 + j], q[12 + j], 0x44);
    const V p2 = _mm512_shuffle_i32x4(q[j], q[4 + j], 0xEE);
    const V s2 = _mm512_shuffle_i32x4(q[8 + j], q[12 + j], 0xEE);
    r[j] = _mm512_shuffle_i32x4(p, s, 0x88);
    r[4 + j] = _mm512_shuffle_i32x4(p, s, 0xDD);
    r[8 + j] = _mm512_shuffle_i32x4(p2, s2, 0x88);
    r[12 + j] = _mm512_shuffle_i32x4(p2, s2, 0xDD);
  }
}

}  // namespace

ZAZUV_AVX512 void hash16_avx512(const ManyJob& job) {
  constexpr std::size_t n = 16;
  const std::size_t stride = job.blocks * kBlockLen;
  alignas(64) std::uint32_t lo[n], hi[n];
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t c = job.counter + (job.increment ? k : 0);
    lo[k] = static_cast<std::uint32_t>(c);
    hi[k] = static_cast<std::uint32_t>(c >> 32);
  }
  const V counter_lo = _mm512_load_si512(lo), counter_hi = _mm512_load_si512(hi);
  const V len = set1(kBlockLen);
  const V first = set1(job.flags | job.flags_start | (job.blocks == 1 ? job.flags_end : 0));
  const V middle = set1(job.flags);
  const V last = set1(job.flags | job.flags_end);
  const bool more = group_follows(job, n);
  V h[8];
  for (int i = 0; i < 8; ++i) h[i] = set1(job.key[i]);
  for (std::size_t b = 0; b < job.blocks; ++b) {
    V m[16];
    for (std::size_t k = 0; k < n; ++k) m[k] = _mm512_loadu_si512(job.input + k * stride + b * kBlockLen);
    if (more) {
      for (std::size_t k = 0; k < n; ++k) {
        _mm_prefetch(reinterpret_cast<const char*>(job.input + (n + k) * stride + b * kBlockLen), _MM_HINT_T0);
      }
    }
    transpose16(m);
    compress16(h, m, counter_lo, counter_hi, len, b == 0 ? first : b + 1 == job.blocks ? last : middle);
  }
  V rows[16];
  for (int i = 0; i < 8; ++i) rows[i] = h[i];
  for (int i = 8; i < 16; ++i) rows[i] = _mm512_setzero_si512();
  transpose16(rows);
  for (std::size_t k = 0; k < n; ++k) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(job.out + 32 * k), _mm512_castsi512_si256(rows[k]));
  }
}

}  // namespace zazuv::hash::detail

#endif
