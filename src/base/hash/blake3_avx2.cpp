// Eight or four inputs at once with AVX2: each vector holds one state word
// of all the inputs, so one pass of the rounds compresses eight (ymm) or
// four (xmm, VEX-encoded) blocks. Two inputs go row by row instead, one
// row of both states a ymm register.

#include "base/hash/blake3_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#define ZAZUV_AVX2 __attribute__((target("avx2")))

namespace zazuv::hash::detail {
namespace {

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
// The same asm serves eight lanes in ymm registers and four in xmm: the
// register names and the row size come from ZAZUV_REG and ZAZUV_WIDTH,
// defined around each use.
#define ZAZUV_R(n) "%%" ZAZUV_REG #n
#define ZAZUV_ROW(p, i) #i "*" ZAZUV_WIDTH "(%[" #p "])"
#define ZAZUV_MSG(i) ZAZUV_ROW(m, i)
#define ZAZUV_C0 ZAZUV_ROW(m, 16)
#define ZAZUV_OP(op, src, dst) op " " src ", " dst ", " dst "\n\t"
#define ZAZUV_ROT(b, right, left) \
  "vpsrld $" #right ", " ZAZUV_R(b) ", " ZAZUV_R(8) "\n\t" \
  "vpslld $" #left ", " ZAZUV_R(b) ", " ZAZUV_R(b) "\n\t" \
  ZAZUV_OP("vpor", ZAZUV_R(8), ZAZUV_R(b))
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
  "vpaddd " ZAZUV_C0 ", " ZAZUV_R(d0) ", " ZAZUV_R(8) "\n\t" \
  ZAZUV_OP("vpaddd", ZAZUV_R(d1), ZAZUV_R(c1)) ZAZUV_OP("vpaddd", ZAZUV_R(d2), ZAZUV_R(c2)) \
  ZAZUV_OP("vpaddd", ZAZUV_R(d3), ZAZUV_R(c3)) \
  "vmovdqa " ZAZUV_R(8) ", " ZAZUV_C0 "\n\t" \
  ZAZUV_OP("vpxor", ZAZUV_R(8), ZAZUV_R(b0)) ZAZUV_OP("vpxor", ZAZUV_R(c1), ZAZUV_R(b1)) \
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
  ZAZUV_G4(0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, \
           14, 15, s0, s2, s4, s6, s1, s3, s5, s7) \
  ZAZUV_G4(2, 3, 0, 1, 7, 4, 5, 6, 9, 10, 11, 13, 14, \
           15, 12, s12, s14, s8, s10, s13, s15, s9, s11)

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

// Compresses one block of all lanes: h (eight chaining-value rows) is
// replaced by the new chaining values. m holds the 16 message rows and a
// 17th slot for c0; d the rows counter low, counter high and block length;
// flags the flags row.
#define ZAZUV_LOAD(i, src) "vmovdqa " src ", " ZAZUV_R(i) "\n\t"
#define ZAZUV_STORE(i) "vmovdqa " ZAZUV_R(i) ", " ZAZUV_ROW(h, i) "\n\t"
#define ZAZUV_XOR(src, i) "vpxor " src ", " ZAZUV_R(i) ", " ZAZUV_R(i) "\n\t"
#define ZAZUV_COMPRESS_ASM(h, m, d, flags)                                                                  \
  asm volatile(ZAZUV_LOAD(8, "%[iv0]") "vmovdqa " ZAZUV_R(8) ", " ZAZUV_C0 "\n\t"                          \
               ZAZUV_LOAD(0, ZAZUV_ROW(h, 0)) ZAZUV_LOAD(1, ZAZUV_ROW(h, 1)) ZAZUV_LOAD(2, ZAZUV_ROW(h, 2))   \
               ZAZUV_LOAD(3, ZAZUV_ROW(h, 3)) ZAZUV_LOAD(4, ZAZUV_ROW(h, 4)) ZAZUV_LOAD(5, ZAZUV_ROW(h, 5))   \
               ZAZUV_LOAD(6, ZAZUV_ROW(h, 6)) ZAZUV_LOAD(7, ZAZUV_ROW(h, 7))                                 \
               ZAZUV_LOAD(9, "%[iv1]") ZAZUV_LOAD(10, "%[iv2]") ZAZUV_LOAD(11, "%[iv3]")                     \
               ZAZUV_LOAD(12, ZAZUV_ROW(d, 0)) ZAZUV_LOAD(13, ZAZUV_ROW(d, 1)) ZAZUV_LOAD(14, ZAZUV_ROW(d, 2)) \
               ZAZUV_LOAD(15, "(%[flags])")                                                                \
               ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_0) ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_1)         \
               ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_2) ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_3)         \
               ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_4) ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_5)         \
               ZAZUV_APPLY(ZAZUV_ROUND, ZAZUV_SCHEDULE_6)                                                    \
               ZAZUV_XOR(ZAZUV_C0, 0) ZAZUV_XOR(ZAZUV_R(9), 1) ZAZUV_XOR(ZAZUV_R(10), 2)                     \
               ZAZUV_XOR(ZAZUV_R(11), 3) ZAZUV_XOR(ZAZUV_R(12), 4) ZAZUV_XOR(ZAZUV_R(13), 5)                 \
               ZAZUV_XOR(ZAZUV_R(14), 6) ZAZUV_XOR(ZAZUV_R(15), 7)                                           \
               ZAZUV_STORE(0) ZAZUV_STORE(1) ZAZUV_STORE(2) ZAZUV_STORE(3)                                   \
               ZAZUV_STORE(4) ZAZUV_STORE(5) ZAZUV_STORE(6) ZAZUV_STORE(7)                                   \
               :                                                                                            \
               : [h] "r"(h), [m] "r"(m), [d] "r"(d), [flags] "r"(flags), [iv0] "m"(kIvRows[0]),             \
                 [iv1] "m"(kIvRows[1]), [iv2] "m"(kIvRows[2]), [iv3] "m"(kIvRows[3]), [r16] "m"(kRot16),    \
                 [r8] "m"(kRot8)                                                                            \
               : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",   \
                 "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory")

#define ZAZUV_REG "ymm"
#define ZAZUV_WIDTH "32"
ZAZUV_AVX2 inline void compress8(__m256i h[8], __m256i m[17], const __m256i d[3], const __m256i* flags) {
  ZAZUV_COMPRESS_ASM(h, m, d, flags);
}
#undef ZAZUV_REG
#undef ZAZUV_WIDTH

// Four lanes in xmm registers: with VEX encoding each operation is half the
// work of the eight-lane one on processors that split 256-bit operations.
#define ZAZUV_REG "xmm"
#define ZAZUV_WIDTH "16"
ZAZUV_AVX2 inline void compress4(__m128i h[8], __m128i m[17], const __m128i d[3], const __m128i* flags) {
  ZAZUV_COMPRESS_ASM(h, m, d, flags);
}
#undef ZAZUV_REG
#undef ZAZUV_WIDTH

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
#undef ZAZUV_ROW
#undef ZAZUV_LOAD
#undef ZAZUV_STORE
#undef ZAZUV_XOR
#undef ZAZUV_COMPRESS_ASM

// Interleaving words (32) or pairs of words (64) of two rows, within each
// 128-bit half.
ZAZUV_AVX2 inline __m256i unpack_lo32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
ZAZUV_AVX2 inline __m256i unpack_hi32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
ZAZUV_AVX2 inline __m256i unpack_lo64(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
ZAZUV_AVX2 inline __m256i unpack_hi64(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }
ZAZUV_AVX2 inline __m128i unpack_lo32(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
ZAZUV_AVX2 inline __m128i unpack_hi32(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
ZAZUV_AVX2 inline __m128i unpack_lo64(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
ZAZUV_AVX2 inline __m128i unpack_hi64(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }

// Turns four rows of four words into four columns (in each 128-bit half).
template <class V>
ZAZUV_AVX2 inline void transpose4(V r[4]) {
  const V t0 = unpack_lo32(r[0], r[1]), t1 = unpack_hi32(r[0], r[1]);
  const V t2 = unpack_lo32(r[2], r[3]), t3 = unpack_hi32(r[2], r[3]);
  r[0] = unpack_lo64(t0, t2);
  r[1] = unpack_hi64(t0, t2);
  r[2] = unpack_lo64(t1, t3);
  r[3] = unpack_hi64(t1, t3);
}

ZAZUV_AVX2 inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ZAZUV_AVX2 inline void store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Eight lanes, one state word of all eight per ymm register. A row of
// the message or of the chaining values pairs input k (low half) with input
// k + 4 (high half), so a 4x4 transpose within the halves puts the inputs
// in order without a lane-crossing shuffle (slow on Zen).
struct Lanes8 {
  using V = __m256i;
  static constexpr std::size_t kLanes = 8;
  ZAZUV_AVX2 static V set1(std::uint32_t w) { return _mm256_set1_epi32(static_cast<int>(w)); }
  ZAZUV_AVX2 static V load(const std::uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  ZAZUV_AVX2 static void compress(V h[8], V m[17], const V d[3], const V* flags) { compress8(h, m, d, flags); }
  // Sixteen bytes at offset o of input k and of input k + 4.
  ZAZUV_AVX2 static V row(const std::uint8_t* const lane[8], int k, std::size_t o) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(lane[k] + o)), load16(lane[k + 4] + o), 1);
  }
  // Words 0-3 (lo) and 4-7 (hi) of inputs k and k + 4 to their places.
  ZAZUV_AVX2 static void put(std::uint8_t* out, int k, V lo, V hi) {
    store16(out + 32 * k, _mm256_castsi256_si128(lo));
    store16(out + 32 * k + 16, _mm256_castsi256_si128(hi));
    store16(out + 32 * (k + 4), _mm256_extracti128_si256(lo, 1));
    store16(out + 32 * (k + 4) + 16, _mm256_extracti128_si256(hi, 1));
  }
};

// Four lanes, one state word of all four per xmm register.
struct Lanes4 {
  using V = __m128i;
  static constexpr std::size_t kLanes = 4;
  ZAZUV_AVX2 static V set1(std::uint32_t w) { return _mm_set1_epi32(static_cast<int>(w)); }
  ZAZUV_AVX2 static V load(const std::uint32_t* p) { return load16(reinterpret_cast<const std::uint8_t*>(p)); }
  ZAZUV_AVX2 static void compress(V h[8], V m[17], const V d[3], const V* flags) { compress4(h, m, d, flags); }
  ZAZUV_AVX2 static V row(const std::uint8_t* const lane[4], int k, std::size_t o) { return load16(lane[k] + o); }
  ZAZUV_AVX2 static void put(std::uint8_t* out, int k, V lo, V hi) {
    store16(out + 32 * k, lo);
    store16(out + 32 * k + 16, hi);
  }
};

// The 16 message words at offset `at` of the inputs, word-major.
template <class L>
ZAZUV_AVX2 inline void load_message(const std::uint8_t* const lane[L::kLanes], std::size_t at, typename L::V m[16]) {
  for (int quarter = 0; quarter < 4; ++quarter) {
    typename L::V* r = m + 4 * quarter;
    for (int k = 0; k < 4; ++k) r[k] = L::row(lane, k, at + 16 * quarter);
    transpose4(r);
  }
}

// The chaining values, input by input, at out.
template <class L>
ZAZUV_AVX2 inline void store_cvs(const typename L::V h[8], std::uint8_t* out) {
  typename L::V r[8];
  for (int i = 0; i < 8; ++i) r[i] = h[i];
  transpose4(r);
  transpose4(r + 4);
  for (int k = 0; k < 4; ++k) L::put(out, k, r[k], r[4 + k]);
}

// Up to L::kLanes inputs of the job at once. Fewer: the missing lanes hash
// the last input again and their results are dropped.
template <class L>
ZAZUV_AVX2 void hash_lanes(const ManyJob& job) {
  using V = typename L::V;
  constexpr std::size_t n = L::kLanes;
  const std::size_t stride = job.blocks * kBlockLen;
  const std::size_t count = std::min(job.count, n);
  const std::uint8_t* lane[n];
  for (std::size_t k = 0; k < n; ++k) lane[k] = job.input + std::min(k, count - 1) * stride;
  // Each input is one short stream that the hardware prefetcher barely
  // learns; when a whole group more follows, ask for the same block of
  // those inputs, which the next call hashes. (Never past the job's end: a
  // prefetch of an unmapped page costs a page walk.)
  const bool more = group_follows(job, n);
  alignas(32) std::uint32_t lo[n], hi[n];
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t c = job.counter + (job.increment ? k : 0);
    lo[k] = static_cast<std::uint32_t>(c);
    hi[k] = static_cast<std::uint32_t>(c >> 32);
  }
  alignas(32) V d[3] = {L::load(lo), L::load(hi), L::set1(kBlockLen)};
  // The flags rows of the first, a middle and the last block.
  alignas(32) V flags[3] = {L::set1(job.flags | job.flags_start | (job.blocks == 1 ? job.flags_end : 0)),
                            L::set1(job.flags), L::set1(job.flags | job.flags_end)};
  const int last = job.blocks == 1 ? 0 : 2;
  // A short last input among these (and the spare lanes that repeat it)
  // ends at block short_end: its last block is read from a zero-padded
  // copy, and the state right after it is kept as its result.
  const std::size_t short_lane = job.last_size != 0 && job.count <= n ? count - 1 : n;
  const std::size_t short_end = short_lane < n ? blocks_of(job.last_size) - 1 : job.blocks;
  alignas(32) std::uint8_t short_block[kBlockLen] = {};
  alignas(32) V short_h[8];
  if (short_lane < n)
    std::memcpy(short_block, lane[short_lane] + short_end * kBlockLen, last_block_len(job.last_size));
  alignas(32) V h[8];
  for (int i = 0; i < 8; ++i) h[i] = L::set1(job.key[i]);
  for (std::size_t b = 0; b < job.blocks; ++b) {
    alignas(32) V m[17];
    const V* row = &flags[b == 0 ? 0 : b + 1 == job.blocks ? last : 1];
    if (short_lane < n) {
      const std::uint8_t* at[n];
      for (std::size_t k = 0; k < n; ++k) at[k] = k >= short_lane && b >= short_end ? short_block : lane[k] + b * kBlockLen;
      load_message<L>(at, 0, m);
    } else {
      load_message<L>(lane, b * kBlockLen, m);
    }
    if (more)
      for (std::size_t k = 0; k < n; ++k)
        _mm_prefetch(reinterpret_cast<const char*>(lane[k] + n * stride + b * kBlockLen), _MM_HINT_T0);
    if (b != short_end) {
      L::compress(h, m, d, row);
      continue;
    }
    // The short input's last block: its own flags and length.
    alignas(32) std::uint32_t f[n], len[n];
    alignas(32) V short_flags;
    std::memcpy(f, row, sizeof f);
    for (std::size_t k = 0; k < n; ++k) {
      const bool ends = k >= short_lane;
      f[k] |= ends ? job.flags_end : 0;
      len[k] = ends ? static_cast<std::uint32_t>(last_block_len(job.last_size)) : kBlockLen;
    }
    short_flags = L::load(f);
    d[2] = L::load(len);
    L::compress(h, m, d, &short_flags);
    d[2] = L::set1(kBlockLen);
    for (int i = 0; i < 8; ++i) short_h[i] = h[i];
  }
  alignas(32) std::uint8_t spare[n * 32];
  std::uint8_t* const out = count == n ? job.out : spare;
  store_cvs<L>(h, out);
  if (short_lane < n) {
    alignas(32) std::uint8_t short_out[n * 32];
    store_cvs<L>(short_h, short_out);
    std::memcpy(out + 32 * short_lane, short_out + 32 * short_lane, 32);
  }
  if (count < n) std::memcpy(job.out, spare, count * 32);
}

// The row operations on ymm registers, for the compression row by row of
// two inputs at once (input 0 in the low halves, input 1 in the high).
ZAZUV_AVX2 inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
ZAZUV_AVX2 inline __m256i xor_(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
ZAZUV_AVX2 inline __m256i rotr(__m256i x, int right) {
  return _mm256_or_si256(_mm256_srli_epi32(x, right), _mm256_slli_epi32(x, 32 - right));
}
ZAZUV_AVX2 inline __m256i rot16(__m256i x) {
  return _mm256_shuffle_epi8(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(kRot16)));
}
ZAZUV_AVX2 inline __m256i rot12(__m256i x) { return rotr(x, 12); }
ZAZUV_AVX2 inline __m256i rot8(__m256i x) {
  return _mm256_shuffle_epi8(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(kRot8)));
}
ZAZUV_AVX2 inline __m256i rot7(__m256i x) { return rotr(x, 7); }
template <int i, int j, int k, int l>
ZAZUV_AVX2 inline __m256i pick(__m256i a, __m256i b) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(l, k, j, i)));
}
template <int imm>
ZAZUV_AVX2 inline __m256i shuffle(__m256i x) {
  return _mm256_shuffle_epi32(x, imm);
}

#define ZAZUV_ROWS ZAZUV_AVX2
#include "base/hash/blake3_rows.inc"
#undef ZAZUV_ROWS

// Compresses one block of each of two inputs, row by row: h0 holds
// chaining-value words 0-3, h1 words 4-7 (input 0 low, input 1 high); d
// the rows' counters, length and flags. The rounds are bound by latency,
// so two inputs take about as long as one.
ZAZUV_AVX2 inline void compress2(__m256i& h0, __m256i& h1, const std::uint8_t* in0, const std::uint8_t* in1,
                                 __m256i d) {
  __m256i m[4];
  for (int q = 0; q < 4; ++q)
    m[q] = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(in0 + 16 * q)), load16(in1 + 16 * q), 1);
  __m256i a = h0, b = h1, c = _mm256_broadcastsi128_si256(load16(reinterpret_cast<const std::uint8_t*>(kIv)));
  rounds_rows(a, b, c, d, m);
  h0 = _mm256_xor_si256(a, c);
  h1 = _mm256_xor_si256(b, d);
}

}  // namespace

ZAZUV_AVX2 void hash8_avx2(const ManyJob& job) { hash_lanes<Lanes8>(job); }
ZAZUV_AVX2 void hash4_avx2(const ManyJob& job) { hash_lanes<Lanes4>(job); }

ZAZUV_AVX2 void hash2_avx2(const ManyJob& job) {
  const std::size_t stride = job.blocks * kBlockLen;
  const std::uint8_t* in0 = job.input;
  const std::uint8_t* in1 = job.input + (job.count >= 2 ? stride : 0);
  const __m256i key0 = _mm256_broadcastsi128_si256(load16(reinterpret_cast<const std::uint8_t*>(job.key)));
  const __m256i key1 = _mm256_broadcastsi128_si256(load16(reinterpret_cast<const std::uint8_t*>(job.key + 4)));
  __m256i h0 = key0, h1 = key1;
  const std::uint64_t c0 = job.counter, c1 = job.counter + (job.increment ? 1 : 0);
  // A short last input: input 1, or input 0 (and the spare input 1) alone.
  const bool short_last = job.last_size != 0 && job.count <= 2;
  const bool short0 = short_last && job.count == 1;
  const std::size_t short_end = short_last ? blocks_of(job.last_size) - 1 : job.blocks;
  const std::size_t short_len = short_last ? last_block_len(job.last_size) : kBlockLen;
  alignas(32) std::uint8_t short_block[kBlockLen] = {};
  if (short_last) std::memcpy(short_block, in1 + short_end * kBlockLen, short_len);
  __m256i short_h0 = h0, short_h1 = h1;
  for (std::size_t b = 0; b < job.blocks; ++b) {
    std::uint8_t flags0 = job.flags;
    if (b == 0) flags0 |= job.flags_start;
    std::uint8_t flags1 = flags0;
    if (b + 1 == job.blocks) flags0 = flags1 = flags0 | job.flags_end;
    std::size_t len0 = kBlockLen, len1 = kBlockLen;
    const std::uint8_t* p0 = in0 + b * kBlockLen;
    const std::uint8_t* p1 = in1 + b * kBlockLen;
    if (short_last && b >= short_end) {
      p1 = short_block;
      flags1 |= job.flags_end;
      len1 = short_len;
      if (short0) p0 = p1, flags0 = flags1, len0 = len1;
    }
    const __m256i d = _mm256_setr_epi32(static_cast<int>(c0), static_cast<int>(c0 >> 32), static_cast<int>(len0),
                                        flags0, static_cast<int>(c1), static_cast<int>(c1 >> 32),
                                        static_cast<int>(len1), flags1);
    compress2(h0, h1, p0, p1, d);
    if (b == short_end) short_h0 = h0, short_h1 = h1;
  }
  // Input 1's result from the row's high half; a short input 1 ended early.
  const __m256i out1_0 = short_last ? short_h0 : h0, out1_1 = short_last ? short_h1 : h1;
  store16(job.out, _mm256_castsi256_si128(short0 ? short_h0 : h0));
  store16(job.out + 16, _mm256_castsi256_si128(short0 ? short_h1 : h1));
  if (job.count < 2) return;
  store16(job.out + 32, _mm256_extracti128_si256(out1_0, 1));
  store16(job.out + 48, _mm256_extracti128_si256(out1_1, 1));
}

}  // namespace zazuv::hash::detail

#else

namespace zazuv::hash::detail {
// Never selected off x86-64: the detected level is at most SSE4.1 there.
void hash8_avx2(const ManyJob&) {}
void hash4_avx2(const ManyJob&) {}
void hash2_avx2(const ManyJob&) {}
}  // namespace zazuv::hash::detail

#endif
