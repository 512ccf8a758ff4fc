// Four inputs at once with SSE4.1: each vector holds one state word of all
// four inputs, so one pass of the rounds compresses four blocks.

#include "base/hash/blake3_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#define ZAZUV_SSE41 __attribute__((target("sse4.1")))

namespace zazuv::hash::detail {
namespace {

using V = __m128i;

ZAZUV_SSE41 inline V add(V a, V b) { return _mm_add_epi32(a, b); }
ZAZUV_SSE41 inline V xor_(V a, V b) { return _mm_xor_si128(a, b); }
ZAZUV_SSE41 inline V rot16(V x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
ZAZUV_SSE41 inline V rot12(V x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
ZAZUV_SSE41 inline V rot8(V x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
ZAZUV_SSE41 inline V rot7(V x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

ZAZUV_SSE41 inline void g(V* v, int a, int b, int c, int d, V x, V y) {
  v[a] = add(add(v[a], v[b]), x);
  v[d] = rot16(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot12(xor_(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), y);
  v[d] = rot8(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot7(xor_(v[b], v[c]));
}

ZAZUV_SSE41 inline void rounds(V v[16], const V m[16]) {
#pragma GCC unroll 7
  for (const auto& s : kSchedule) {
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
}

// Turns four rows of four words into four columns, in place.
ZAZUV_SSE41 inline void transpose4(V r[4]) {
  const V t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
  const V t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t2);
  r[1] = _mm_unpackhi_epi64(t0, t2);
  r[2] = _mm_unpacklo_epi64(t1, t3);
  r[3] = _mm_unpackhi_epi64(t1, t3);
}

// The 16 message words at offset `at` of the four inputs, word-major.
ZAZUV_SSE41 inline void load_message(const std::uint8_t* const lane[4], std::size_t at, V m[16]) {
  for (int quarter = 0; quarter < 4; ++quarter) {
    for (int k = 0; k < 4; ++k)
      m[4 * quarter + k] = _mm_loadu_si128(reinterpret_cast<const V*>(lane[k] + at + 16 * quarter));
    transpose4(m + 4 * quarter);
  }
}

// Picks words i, j of a and k, l of b: (a[i], a[j], b[k], b[l]).
template <int i, int j, int k, int l>
ZAZUV_SSE41 inline V pick(V a, V b) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(l, k, j, i)));
}
template <int imm>
ZAZUV_SSE41 inline V shuffle(V x) {
  return _mm_shuffle_epi32(x, imm);
}

#define ZAZUV_ROWS ZAZUV_SSE41
#include "base/hash/blake3_rows.inc"
#undef ZAZUV_ROWS

// One block, one state, row by row: serial work like a chunk's blocks is
// bound by the latency of the rounds, which this shortens against the
// portable code.
ZAZUV_SSE41 inline void compress_rows(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                                      std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                                      V& a, V& b, V& c, V& d) {
  // Little-endian words, as load32 reads them.
  V m[4];
  for (int q = 0; q < 4; ++q) m[q] = _mm_loadu_si128(reinterpret_cast<const V*>(block + 16 * q));
  a = _mm_loadu_si128(reinterpret_cast<const V*>(cv));
  b = _mm_loadu_si128(reinterpret_cast<const V*>(cv + 4));
  c = _mm_setr_epi32(static_cast<int>(kIv[0]), static_cast<int>(kIv[1]), static_cast<int>(kIv[2]),
                     static_cast<int>(kIv[3]));
  d = _mm_setr_epi32(static_cast<int>(static_cast<std::uint32_t>(counter)),
                     static_cast<int>(static_cast<std::uint32_t>(counter >> 32)), block_len, flags);
  rounds_rows(a, b, c, d, m);
}

}  // namespace

ZAZUV_SSE41 void compress_in_place_sse41(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                                         std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags) {
  V a, b, c, d;
  compress_rows(cv, block, block_len, counter, flags, a, b, c, d);
  _mm_storeu_si128(reinterpret_cast<V*>(cv), xor_(a, c));
  _mm_storeu_si128(reinterpret_cast<V*>(cv + 4), xor_(b, d));
}

ZAZUV_SSE41 void compress_xof_sse41(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                                    std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                                    std::uint32_t out[16]) {
  V a, b, c, d;
  compress_rows(cv, block, block_len, counter, flags, a, b, c, d);
  _mm_storeu_si128(reinterpret_cast<V*>(out), xor_(a, c));
  _mm_storeu_si128(reinterpret_cast<V*>(out + 4), xor_(b, d));
  _mm_storeu_si128(reinterpret_cast<V*>(out + 8), xor_(c, _mm_loadu_si128(reinterpret_cast<const V*>(cv))));
  _mm_storeu_si128(reinterpret_cast<V*>(out + 12), xor_(d, _mm_loadu_si128(reinterpret_cast<const V*>(cv + 4))));
}

ZAZUV_SSE41 void hash4_sse41(const ManyJob& job) {
  const std::size_t stride = job.blocks * kBlockLen;
  // Fewer than four inputs: the missing lanes hash the last input again
  // and their results are dropped.
  const std::size_t count = std::min<std::size_t>(job.count, 4);
  const std::uint8_t* lane[4];
  for (std::size_t k = 0; k < 4; ++k) lane[k] = job.input + std::min(k, count - 1) * stride;
  alignas(16) std::uint32_t lo[4], hi[4];
  for (int k = 0; k < 4; ++k) {
    const std::uint64_t c = job.counter + (job.increment ? k : 0);
    lo[k] = static_cast<std::uint32_t>(c);
    hi[k] = static_cast<std::uint32_t>(c >> 32);
  }
  const V counter_lo = _mm_load_si128(reinterpret_cast<const V*>(lo));
  const V counter_hi = _mm_load_si128(reinterpret_cast<const V*>(hi));
  V h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(job.key[i]));
  for (std::size_t b = 0; b < job.blocks; ++b) {
    std::uint8_t flags = job.flags;
    if (b == 0) flags |= job.flags_start;
    if (b + 1 == job.blocks) flags |= job.flags_end;
    V m[16];
    load_message(lane, b * kBlockLen, m);
    V v[16];
    for (int i = 0; i < 8; ++i) v[i] = h[i];
    for (int i = 0; i < 4; ++i) v[8 + i] = _mm_set1_epi32(static_cast<int>(kIv[i]));
    v[12] = counter_lo;
    v[13] = counter_hi;
    v[14] = _mm_set1_epi32(static_cast<int>(kBlockLen));
    v[15] = _mm_set1_epi32(flags);
    rounds(v, m);
    for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
  }
  // h[0..3] hold words 0-3 of the four inputs, h[4..7] words 4-7.
  transpose4(h);
  transpose4(h + 4);
  alignas(16) std::uint8_t spare[4 * 32];
  std::uint8_t* const out = count == 4 ? job.out : spare;
  for (int k = 0; k < 4; ++k) {
    _mm_storeu_si128(reinterpret_cast<V*>(out + 32 * k), h[k]);
    _mm_storeu_si128(reinterpret_cast<V*>(out + 32 * k + 16), h[4 + k]);
  }
  if (count < 4) std::memcpy(job.out, spare, count * 32);
}

}  // namespace zazuv::hash::detail

#else

namespace zazuv::hash::detail {
// Never selected off x86: the detected level is portable there.
void hash4_sse41(const ManyJob&) {}
void compress_in_place_sse41(std::uint32_t*, const std::uint8_t*, std::uint8_t, std::uint64_t, std::uint8_t) {}
void compress_xof_sse41(const std::uint32_t*, const std::uint8_t*, std::uint8_t, std::uint64_t, std::uint8_t,
                        std::uint32_t*) {}
}  // namespace zazuv::hash::detail

#endif
