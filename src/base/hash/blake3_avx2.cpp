// Eight inputs at once with AVX2: each vector holds one state word of all
// eight inputs, so one pass of the rounds compresses eight blocks.

#include "base/hash/blake3_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#define ZAZUV_AVX2 __attribute__((target("avx2")))

namespace zazuv::hash::detail {
namespace {

using V = __m256i;

// One compression of eight blocks, written out by hand: the compiler's own
// register allocation of these rounds spills about four times as much.
// Fifteen state vectors and one temporary fill the sixteen registers
// (a = ymm0-3, b = ymm4-7, c1-c3 = ymm9-11, d = ymm12-15, the temporary
// ymm8); c0 stays in memory (the slot after the message) and is written
// back once per step that changes it. The state is loaded and the new
// chaining value stored inside the same block, so the only vector stores
// per block are the message, c0 and the chaining value: on Zen every vector
// store takes the pipe that also does every shift, the pipe that bounds
// the rounds.
#define ZAZUV_R(x) "%%" #x
#define ZAZUV_MSG(i) #i "*32(%[m])"
#define ZAZUV_C0 "16*32(%[m])"
#define ZAZUV_OP(op, src, dst) op " " src ", " dst ", " dst "\n\t"
#define ZAZUV_ROT(b, right, left) \
  "vpsrld $" #right ", " ZAZUV_R(b) ", %%ymm8\n\t" \
  "vpslld $" #left ", " ZAZUV_R(b) ", " ZAZUV_R(b) "\n\t" \
  ZAZUV_OP("vpor", "%%ymm8", ZAZUV_R(b))
// Half of a G step on the four lanes: a += x + b; d = (d ^ a) >>> 16 or 8;
// c += d; b = (b ^ c) >>> 12 or 7. Lane 0's c is c0 in memory.
#define ZAZUV_HALF_G4(a0, a1, a2, a3, b0, b1, b2, b3, c1, c2, c3, d0, d1, d2, d3, x0, x1, x2, x3, \
                      mask, right, left) \
  ZAZUV_OP("vpaddd", ZAZUV_MSG(x0), ZAZUV_R(a0)) ZAZUV_OP("vpaddd", ZAZUV_MSG(x1), ZAZUV_R(a1)) \
  ZAZUV_OP("vpaddd", ZAZUV_MSG(x2), ZAZUV_R(a2)) ZAZUV_OP("vpaddd", ZAZUV_MSG(x3), ZAZUV_R(a3)) \
  ZAZUV_OP("vpaddd", ZAZUV_R(b0), ZAZUV_R(a0)) ZAZUV_OP("vpaddd", ZAZUV_R(b1), ZAZUV_R(a1)) \
  ZAZUV_OP("vpaddd", ZAZUV_R(b2), ZAZUV_R(a2)) ZAZUV_OP("vpaddd", ZAZUV_R(b3), ZAZUV_R(a3)) \
  ZAZUV_OP("vpxor", ZAZUV_R(a0), ZAZUV_R(d0)) ZAZUV_OP("vpxor", ZAZUV_R(a1), ZAZUV_R(d1)) \
  ZAZUV_OP("vpxor", ZAZUV_R(a2), ZAZUV_R(d2)) ZAZUV_OP("vpxor", ZAZUV_R(a3), ZAZUV_R(d3)) \
  ZAZUV_OP("vpshufb", mask, ZAZUV_R(d0)) ZAZUV_OP("vpshufb", mask, ZAZUV_R(d1)) \
  ZAZUV_OP("vpshufb", mask, ZAZUV_R(d2)) ZAZUV_OP("vpshufb", mask, ZAZUV_R(d3)) \
  "vpaddd " ZAZUV_C0 ", " ZAZUV_R(d0) ", %%ymm8\n\t" \
  ZAZUV_OP("vpaddd", ZAZUV_R(d1), ZAZUV_R(c1)) ZAZUV_OP("vpaddd", ZAZUV_R(d2), ZAZUV_R(c2)) \
  ZAZUV_OP("vpaddd", ZAZUV_R(d3), ZAZUV_R(c3)) \
  "vmovdqa %%ymm8, " ZAZUV_C0 "\n\t" \
  ZAZUV_OP("vpxor", "%%ymm8", ZAZUV_R(b0)) ZAZUV_OP("vpxor", ZAZUV_R(c1), ZAZUV_R(b1)) \
  ZAZUV_OP("vpxor", ZAZUV_R(c2), ZAZUV_R(b2)) ZAZUV_OP("vpxor", ZAZUV_R(c3), ZAZUV_R(b3)) \
  ZAZUV_ROT(b0, right, left) ZAZUV_ROT(b1, right, left) ZAZUV_ROT(b2, right, left) \
  ZAZUV_ROT(b3, right, left)
#define ZAZUV_G4(a0, a1, a2, a3, b0, b1, b2, b3, c1, c2, c3, d0, d1, d2, d3, x0, x1, x2, x3, y0, y1, \
                 y2, y3) \
  ZAZUV_HALF_G4(a0, a1, a2, a3, b0, b1, b2, b3, c1, c2, c3, d0, d1, d2, d3, x0, x1, x2, x3, \
                "%[r16]", 12, 20) \
  ZAZUV_HALF_G4(a0, a1, a2, a3, b0, b1, b2, b3, c1, c2, c3, d0, d1, d2, d3, y0, y1, y2, y3, \
                "%[r8]", 7, 25)
// A round from its message schedule: the columns, then the diagonals listed
// from the one through c0: (a2 b3 c0 d1) (a3 b0 c1 d2) (a0 b1 c2 d3) (a1 b2 c3 d0).
#define ZAZUV_ROUND(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15) \
  ZAZUV_G4(ymm0, ymm1, ymm2, ymm3, ymm4, ymm5, ymm6, ymm7, ymm9, ymm10, ymm11, ymm12, ymm13, \
           ymm14, ymm15, s0, s2, s4, s6, s1, s3, s5, s7) \
  ZAZUV_G4(ymm2, ymm3, ymm0, ymm1, ymm7, ymm4, ymm5, ymm6, ymm9, ymm10, ymm11, ymm13, ymm14, \
           ymm15, ymm12, s12, s14, s8, s10, s13, s15, s9, s11)

// The message schedule of the seven rounds, as kSchedule computes it.
#define ZAZUV_SCHEDULE_0 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
#define ZAZUV_SCHEDULE_1 2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8
#define ZAZUV_SCHEDULE_2 3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1
#define ZAZUV_SCHEDULE_3 10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6
#define ZAZUV_SCHEDULE_4 12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4
#define ZAZUV_SCHEDULE_5 9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7
#define ZAZUV_SCHEDULE_6 11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13
#define ZAZUV_APPLY(macro, args) macro(args)

constexpr bool schedule_row_is(int round, std::array<std::uint8_t, 16> row) { return kSchedule[round] == row; }
static_assert(schedule_row_is(0, {ZAZUV_SCHEDULE_0}));
static_assert(schedule_row_is(1, {ZAZUV_SCHEDULE_1}));
static_assert(schedule_row_is(2, {ZAZUV_SCHEDULE_2}));
static_assert(schedule_row_is(3, {ZAZUV_SCHEDULE_3}));
static_assert(schedule_row_is(4, {ZAZUV_SCHEDULE_4}));
static_assert(schedule_row_is(5, {ZAZUV_SCHEDULE_5}));
static_assert(schedule_row_is(6, {ZAZUV_SCHEDULE_6}));

alignas(32) constexpr std::uint8_t kRot16[32] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                                2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(32) constexpr std::uint8_t kRot8[32] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,
                                               1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};

// The first four IV words, each in every lane.
alignas(32) constexpr std::uint32_t kIvRows[4][8] = {
    {kIv[0], kIv[0], kIv[0], kIv[0], kIv[0], kIv[0], kIv[0], kIv[0]},
    {kIv[1], kIv[1], kIv[1], kIv[1], kIv[1], kIv[1], kIv[1], kIv[1]},
    {kIv[2], kIv[2], kIv[2], kIv[2], kIv[2], kIv[2], kIv[2], kIv[2]},
    {kIv[3], kIv[3], kIv[3], kIv[3], kIv[3], kIv[3], kIv[3], kIv[3]},
};

// Compresses one block of eight inputs: h (eight chaining-value rows) is
// replaced by the new chaining values. m holds the 16 message rows and a
// 17th slot for c0; d the rows counter low, counter high and block length;
// flags the flags row.
ZAZUV_AVX2 inline void compress8(V h[8], V m[17], const V d[3], const V* flags) {
  asm volatile(
      "vmovdqa %[iv0], %%ymm8\n\t"
      "vmovdqa %%ymm8, " ZAZUV_C0 "\n\t"
      "vmovdqa 0*32(%[h]), %%ymm0\n\t"
      "vmovdqa 1*32(%[h]), %%ymm1\n\t"
      "vmovdqa 2*32(%[h]), %%ymm2\n\t"
      "vmovdqa 3*32(%[h]), %%ymm3\n\t"
      "vmovdqa 4*32(%[h]), %%ymm4\n\t"
      "vmovdqa 5*32(%[h]), %%ymm5\n\t"
      "vmovdqa 6*32(%[h]), %%ymm6\n\t"
      "vmovdqa 7*32(%[h]), %%ymm7\n\t"
      "vmovdqa %[iv1], %%ymm9\n\t"
      "vmovdqa %[iv2], %%ymm10\n\t"
      "vmovdqa %[iv3], %%ymm11\n\t"
      "vmovdqa 0*32(%[d]), %%ymm12\n\t"
      "vmovdqa 1*32(%[d]), %%ymm13\n\t"
      "vmovdqa 2*32(%[d]), %%ymm14\n\t"
      "vmovdqa (%[flags]), %%ymm15\n\t"
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_0)
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_1)
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_2)
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_3)
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_4)
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_5)
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_6)
      "vpxor " ZAZUV_C0 ", %%ymm0, %%ymm0\n\t"
      "vpxor %%ymm9, %%ymm1, %%ymm1\n\t"
      "vpxor %%ymm10, %%ymm2, %%ymm2\n\t"
      "vpxor %%ymm11, %%ymm3, %%ymm3\n\t"
      "vpxor %%ymm12, %%ymm4, %%ymm4\n\t"
      "vpxor %%ymm13, %%ymm5, %%ymm5\n\t"
      "vpxor %%ymm14, %%ymm6, %%ymm6\n\t"
      "vpxor %%ymm15, %%ymm7, %%ymm7\n\t"
      "vmovdqa %%ymm0, 0*32(%[h])\n\t"
      "vmovdqa %%ymm1, 1*32(%[h])\n\t"
      "vmovdqa %%ymm2, 2*32(%[h])\n\t"
      "vmovdqa %%ymm3, 3*32(%[h])\n\t"
      "vmovdqa %%ymm4, 4*32(%[h])\n\t"
      "vmovdqa %%ymm5, 5*32(%[h])\n\t"
      "vmovdqa %%ymm6, 6*32(%[h])\n\t"
      "vmovdqa %%ymm7, 7*32(%[h])\n\t"
      :
      : [h] "r"(h), [m] "r"(m), [d] "r"(d), [flags] "r"(flags),
        [iv0] "m"(*reinterpret_cast<const V*>(kIvRows[0])), [iv1] "m"(*reinterpret_cast<const V*>(kIvRows[1])),
        [iv2] "m"(*reinterpret_cast<const V*>(kIvRows[2])), [iv3] "m"(*reinterpret_cast<const V*>(kIvRows[3])),
        [r16] "m"(*reinterpret_cast<const V*>(kRot16)), [r8] "m"(*reinterpret_cast<const V*>(kRot8))
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
}

#undef ZAZUV_APPLY
#undef ZAZUV_SCHEDULE_0
#undef ZAZUV_SCHEDULE_1
#undef ZAZUV_SCHEDULE_2
#undef ZAZUV_SCHEDULE_3
#undef ZAZUV_SCHEDULE_4
#undef ZAZUV_SCHEDULE_5
#undef ZAZUV_SCHEDULE_6
#undef ZAZUV_ROUND
#undef ZAZUV_G4
#undef ZAZUV_HALF_G4
#undef ZAZUV_ROT
#undef ZAZUV_OP
#undef ZAZUV_C0
#undef ZAZUV_MSG
#undef ZAZUV_R

// Turns four rows of four words into four columns in each 128-bit half.
ZAZUV_AVX2 inline void transpose4x2(V& r0, V& r1, V& r2, V& r3) {
  const V t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
  const V t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
  r0 = _mm256_unpacklo_epi64(t0, t2);
  r1 = _mm256_unpackhi_epi64(t0, t2);
  r2 = _mm256_unpacklo_epi64(t1, t3);
  r3 = _mm256_unpackhi_epi64(t1, t3);
}

// Sixteen bytes at lo in the low half, sixteen at hi in the high half.
ZAZUV_AVX2 inline V load_pair(const std::uint8_t* lo, const std::uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// The 16 message words at offset `at` of the eight inputs, word-major. Each
// row pairs input k with input k + 4, so a 4x4 transpose within the halves
// puts the inputs in order without a lane-crossing shuffle (slow on Zen).
ZAZUV_AVX2 inline void load_message(const std::uint8_t* const lane[8], std::size_t at, V m[16]) {
  for (int quarter = 0; quarter < 4; ++quarter) {
    const std::size_t o = at + 16 * quarter;
    V r0 = load_pair(lane[0] + o, lane[4] + o), r1 = load_pair(lane[1] + o, lane[5] + o);
    V r2 = load_pair(lane[2] + o, lane[6] + o), r3 = load_pair(lane[3] + o, lane[7] + o);
    transpose4x2(r0, r1, r2, r3);
    m[4 * quarter] = r0;
    m[4 * quarter + 1] = r1;
    m[4 * quarter + 2] = r2;
    m[4 * quarter + 3] = r3;
  }
}

}  // namespace

ZAZUV_AVX2 void hash8_avx2(const ManyJob& job) {
  const std::size_t stride = job.blocks * kBlockLen;
  // Fewer than eight inputs: the missing lanes hash the last input again
  // and their results are dropped.
  const std::size_t count = std::min<std::size_t>(job.count, 8);
  const std::uint8_t* lane[8];
  for (std::size_t k = 0; k < 8; ++k) lane[k] = job.input + std::min(k, count - 1) * stride;
  // Each input is one short stream that the hardware prefetcher barely
  // learns; when eight more inputs follow, ask for the same block of
  // theirs, which the next call hashes. (Never past the job's end: a
  // prefetch of an unmapped page costs a page walk.)
  const bool more = job.count >= 16;
  alignas(32) std::uint32_t lo[8], hi[8];
  for (int k = 0; k < 8; ++k) {
    const std::uint64_t c = job.counter + (job.increment ? k : 0);
    lo[k] = static_cast<std::uint32_t>(c);
    hi[k] = static_cast<std::uint32_t>(c >> 32);
  }
  alignas(32) V d[3];
  d[0] = _mm256_load_si256(reinterpret_cast<const V*>(lo));
  d[1] = _mm256_load_si256(reinterpret_cast<const V*>(hi));
  d[2] = _mm256_set1_epi32(static_cast<int>(kBlockLen));
  // The flags rows of the first, a middle and the last block.
  alignas(32) V flags[3];
  const int last = job.blocks == 1 ? 0 : 2;
  flags[0] = _mm256_set1_epi32(job.flags | job.flags_start | (job.blocks == 1 ? job.flags_end : 0));
  flags[1] = _mm256_set1_epi32(job.flags);
  flags[2] = _mm256_set1_epi32(job.flags | job.flags_end);
  alignas(32) V h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(job.key[i]));
  for (std::size_t b = 0; b < job.blocks; ++b) {
    alignas(32) V m[17];
    load_message(lane, b * kBlockLen, m);
    if (more)
      for (int k = 0; k < 8; ++k)
        _mm_prefetch(reinterpret_cast<const char*>(lane[k] + 8 * stride + b * kBlockLen), _MM_HINT_T0);
    compress8(h, m, d, &flags[b == 0 ? 0 : b + 1 == job.blocks ? last : 1]);
  }
  // The same turn as the message's: after it, h[k] holds words 0-3 of input
  // k in its low half and of input k + 4 in its high half, h[4 + k] words 4-7.
  V r[8];
  for (int i = 0; i < 8; ++i) r[i] = h[i];
  transpose4x2(r[0], r[1], r[2], r[3]);
  transpose4x2(r[4], r[5], r[6], r[7]);
  alignas(32) std::uint8_t spare[8 * 32];
  std::uint8_t* const out = count == 8 ? job.out : spare;
  for (int k = 0; k < 4; ++k) {
    auto at = [&](int lane_index, int half) { return reinterpret_cast<__m128i*>(out + 32 * lane_index + 16 * half); };
    _mm_storeu_si128(at(k, 0), _mm256_castsi256_si128(r[k]));
    _mm_storeu_si128(at(k, 1), _mm256_castsi256_si128(r[4 + k]));
    _mm_storeu_si128(at(k + 4, 0), _mm256_extracti128_si256(r[k], 1));
    _mm_storeu_si128(at(k + 4, 1), _mm256_extracti128_si256(r[4 + k], 1));
  }
  if (count < 8) std::memcpy(job.out, spare, count * 32);
}

}  // namespace zazuv::hash::detail

#else

namespace zazuv::hash::detail {
// Never selected off x86-64: the detected level is at most SSE4.1 there.
void hash8_avx2(const ManyJob&) {}
}  // namespace zazuv::hash::detail

#endif
