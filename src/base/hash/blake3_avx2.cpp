// Eight inputs at once with AVX2: each vector holds one state word of all
// eight inputs, so one pass of the rounds compresses eight blocks.

#include "base/hash/blake3_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define ZAZUV_AVX2 __attribute__((target("avx2")))

namespace zazuv::hash::detail {
namespace {

using V = __m256i;

ZAZUV_AVX2 inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
ZAZUV_AVX2 inline V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
ZAZUV_AVX2 inline V rot16(V x) {
  const V m = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                               2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(x, m);
}
ZAZUV_AVX2 inline V rot12(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
ZAZUV_AVX2 inline V rot8(V x) {
  const V m = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,
                               1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
  return _mm256_shuffle_epi8(x, m);
}
ZAZUV_AVX2 inline V rot7(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

ZAZUV_AVX2 inline void g(V* v, int a, int b, int c, int d, V x, V y) {
  v[a] = add(add(v[a], v[b]), x);
  v[d] = rot16(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot12(xor_(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), y);
  v[d] = rot8(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot7(xor_(v[b], v[c]));
}

ZAZUV_AVX2 inline void rounds(V v[16], const V m[16]) {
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

// Turns eight rows of eight words into eight columns, in place.
ZAZUV_AVX2 inline void transpose8(V r[8]) {
  const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The 16 message words of block `b` of all eight inputs, word-major.
ZAZUV_AVX2 inline void load_message(const std::uint8_t* in, std::size_t stride, std::size_t b, V m[16]) {
  for (int lane = 0; lane < 8; ++lane) {
    const std::uint8_t* p = in + lane * stride + b * kBlockLen;
    m[lane] = _mm256_loadu_si256(reinterpret_cast<const V*>(p));
    m[8 + lane] = _mm256_loadu_si256(reinterpret_cast<const V*>(p + 32));
  }
  transpose8(m);
  transpose8(m + 8);
}

}  // namespace

ZAZUV_AVX2 void hash8_avx2(const ManyJob& job) {
  const std::size_t stride = job.blocks * kBlockLen;
  alignas(32) std::uint32_t lo[8], hi[8];
  for (int lane = 0; lane < 8; ++lane) {
    const std::uint64_t c = job.counter + (job.increment ? lane : 0);
    lo[lane] = static_cast<std::uint32_t>(c);
    hi[lane] = static_cast<std::uint32_t>(c >> 32);
  }
  const V counter_lo = _mm256_load_si256(reinterpret_cast<const V*>(lo));
  const V counter_hi = _mm256_load_si256(reinterpret_cast<const V*>(hi));
  V h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(job.key[i]));
  for (std::size_t b = 0; b < job.blocks; ++b) {
    std::uint8_t flags = job.flags;
    if (b == 0) flags |= job.flags_start;
    if (b + 1 == job.blocks) flags |= job.flags_end;
    V m[16];
    load_message(job.input, stride, b, m);
    V v[16];
    for (int i = 0; i < 8; ++i) v[i] = h[i];
    for (int i = 0; i < 4; ++i) v[8 + i] = _mm256_set1_epi32(static_cast<int>(kIv[i]));
    v[12] = counter_lo;
    v[13] = counter_hi;
    v[14] = _mm256_set1_epi32(static_cast<int>(kBlockLen));
    v[15] = _mm256_set1_epi32(flags);
    rounds(v, m);
    for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
  }
  transpose8(h);
  for (int lane = 0; lane < 8; ++lane)
    _mm256_storeu_si256(reinterpret_cast<V*>(job.out + 32 * lane), h[lane]);
}

}  // namespace zazuv::hash::detail

#else

namespace zazuv::hash::detail {
// Never selected off x86: the detected level is portable there.
void hash8_avx2(const ManyJob&) {}
}  // namespace zazuv::hash::detail

#endif
