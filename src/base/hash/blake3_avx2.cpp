// Eight inputs at once with AVX2: each vector holds one state word of all
// eight inputs, so one pass of the rounds compresses eight blocks.

#include "base/hash/blake3_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#define ZAZUV_AVX2 __attribute__((target("avx2")))

namespace zazuv::hash::detail {
namespace {

using V = __m256i;

ZAZUV_AVX2 inline V xor_(V a, V b) { return _mm256_xor_si256(a, b); }

// One compression of eight blocks, written out by hand: the compiler's own
// register allocation of these rounds spills about four times as much.
// Fifteen state vectors and one temporary fill the sixteen registers
// (a = ymm0-3, b = ymm4-7, c1-c3 = ymm9-11, d = ymm12-15, the temporary
// ymm8); c0 stays in v[8] in memory and is written back once per step that
// changes it.
#define ZAZUV_R(x) "%%" #x
#define ZAZUV_MSG(i) #i "*32(%[m])"
#define ZAZUV_C0 "8*32(%[v])"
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

// The seven rounds on the state v (aligned, in memory) with the message m.
ZAZUV_AVX2 inline void rounds(V v[16], const V m[16]) {
  asm volatile(
      "vmovdqa 0*32(%[v]), %%ymm0\n\t"
      "vmovdqa 1*32(%[v]), %%ymm1\n\t"
      "vmovdqa 2*32(%[v]), %%ymm2\n\t"
      "vmovdqa 3*32(%[v]), %%ymm3\n\t"
      "vmovdqa 4*32(%[v]), %%ymm4\n\t"
      "vmovdqa 5*32(%[v]), %%ymm5\n\t"
      "vmovdqa 6*32(%[v]), %%ymm6\n\t"
      "vmovdqa 7*32(%[v]), %%ymm7\n\t"
      "vmovdqa 9*32(%[v]), %%ymm9\n\t"
      "vmovdqa 10*32(%[v]), %%ymm10\n\t"
      "vmovdqa 11*32(%[v]), %%ymm11\n\t"
      "vmovdqa 12*32(%[v]), %%ymm12\n\t"
      "vmovdqa 13*32(%[v]), %%ymm13\n\t"
      "vmovdqa 14*32(%[v]), %%ymm14\n\t"
      "vmovdqa 15*32(%[v]), %%ymm15\n\t"
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_0)
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_1)
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_2)
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_3)
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_4)
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_5)
      ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_6)
      "vmovdqa %%ymm0, 0*32(%[v])\n\t"
      "vmovdqa %%ymm1, 1*32(%[v])\n\t"
      "vmovdqa %%ymm2, 2*32(%[v])\n\t"
      "vmovdqa %%ymm3, 3*32(%[v])\n\t"
      "vmovdqa %%ymm4, 4*32(%[v])\n\t"
      "vmovdqa %%ymm5, 5*32(%[v])\n\t"
      "vmovdqa %%ymm6, 6*32(%[v])\n\t"
      "vmovdqa %%ymm7, 7*32(%[v])\n\t"
      "vmovdqa %%ymm9, 9*32(%[v])\n\t"
      "vmovdqa %%ymm10, 10*32(%[v])\n\t"
      "vmovdqa %%ymm11, 11*32(%[v])\n\t"
      "vmovdqa %%ymm12, 12*32(%[v])\n\t"
      "vmovdqa %%ymm13, 13*32(%[v])\n\t"
      "vmovdqa %%ymm14, 14*32(%[v])\n\t"
      "vmovdqa %%ymm15, 15*32(%[v])\n\t"
      :
      : [v] "r"(v), [m] "r"(m), [r16] "m"(*reinterpret_cast<const V*>(kRot16)),
        [r8] "m"(*reinterpret_cast<const V*>(kRot8))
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
ZAZUV_AVX2 inline void load_message(const std::uint8_t* in, std::size_t stride, std::size_t b, bool more,
                                    V m[16]) {
  for (int lane = 0; lane < 8; ++lane) {
    const std::uint8_t* p = in + lane * stride + b * kBlockLen;
    m[lane] = _mm256_loadu_si256(reinterpret_cast<const V*>(p));
    m[8 + lane] = _mm256_loadu_si256(reinterpret_cast<const V*>(p + 32));
    // Each input is one short stream that the hardware prefetcher barely
    // learns; when eight more inputs follow, ask for the same block of
    // theirs, which the next call hashes. (Never past the job's end: a
    // prefetch of an unmapped page costs a page walk.)
    if (more) _mm_prefetch(reinterpret_cast<const char*>(p + 8 * stride), _MM_HINT_T0);
  }
  transpose8(m);
  transpose8(m + 8);
}

}  // namespace

ZAZUV_AVX2 void hash8_avx2(const ManyJob& job) {
  const std::size_t stride = job.blocks * kBlockLen;
  const bool more = job.count >= 16;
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
    alignas(32) V m[16];
    load_message(job.input, stride, b, more, m);
    alignas(32) V v[16];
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
// Never selected off x86-64: the detected level is at most SSE4.1 there.
void hash8_avx2(const ManyJob&) {}
}  // namespace zazuv::hash::detail

#endif
