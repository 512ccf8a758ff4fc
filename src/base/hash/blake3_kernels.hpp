#pragma once
// The compression function and the many-inputs kernels behind Blake3.
// Internal to base/hash; tests use the level switch to run every kernel.

#include <array>
#include <cstddef>
#include <cstdint>

namespace zazuv::hash::detail {

inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;
inline constexpr std::size_t kBlocksPerChunk = kChunkLen / kBlockLen;

inline constexpr std::uint32_t kIv[8] = {
    0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
    0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u,
};

enum Flag : std::uint8_t {
  kChunkStart = 1 << 0,
  kChunkEnd = 1 << 1,
  kParent = 1 << 2,
  kRoot = 1 << 3,
};

// Which message word feeds each of the 16 G inputs in each of the 7 rounds:
// round r uses the message permuted r times.
inline constexpr auto kSchedule = [] {
  constexpr std::uint8_t perm[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::array<std::array<std::uint8_t, 16>, 7> s{};
  for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (int r = 1; r < 7; ++r)
    for (int i = 0; i < 16; ++i) s[r][i] = s[r - 1][perm[i]];
  return s;
}();

inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline void store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

// The full 16-word state after compressing one block; its first 8 words are
// the new chaining value, all 16 are one block of root output.
void compress_xof(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                  std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                  std::uint32_t out[16]);
// Compresses one block into `cv`.
void compress_in_place(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                       std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);

// One job for the many-inputs kernels: `count` inputs lying back to back at
// `input`, each `blocks` full blocks long. Input i starts from `key` with the
// counter `counter + i` (or `counter` for all when !increment); its first
// block gets `flags | flags_start`, its last `flags | flags_end`. Input i's
// 32-byte chaining value goes to out + 32 * i. With last_size set, the last
// input is only that many bytes (1 to blocks * kBlockLen - 1, as a chunk at
// the end of the data is): its last block is shorter, zero-padded, and
// gets its true length. input_end, when set, is the end of the caller's
// buffer, which may go on past the job: the kernels may prefetch up to it.
struct ManyJob {
  const std::uint8_t* input;
  std::size_t count;
  std::size_t blocks;
  const std::uint32_t* key;
  std::uint64_t counter;
  bool increment;
  std::uint8_t flags;
  std::uint8_t flags_start;
  std::uint8_t flags_end;
  std::uint8_t* out;
  std::size_t last_size = 0;
  const std::uint8_t* input_end = nullptr;
};

// Whether a whole group of `lanes` more inputs laid out as the job's
// follows the group at job.input, in the job or in the caller's buffer
// after it: the kernels prefetch that group's blocks as they go.
inline bool group_follows(const ManyJob& job, std::size_t lanes) {
  if (job.count >= 2 * lanes + (job.last_size != 0 ? 1 : 0)) return true;
  return job.input_end != nullptr && job.last_size == 0 &&
         static_cast<std::size_t>(job.input_end - job.input) >= 2 * lanes * job.blocks * kBlockLen;
}

// The blocks of a last input of `size` bytes and the bytes of its last block.
inline std::size_t blocks_of(std::size_t size) { return (size + kBlockLen - 1) / kBlockLen; }
inline std::size_t last_block_len(std::size_t size) { return size - (blocks_of(size) - 1) * kBlockLen; }

// Runs the job with the widest kernel allowed, narrower ones for the rest.
void hash_many(const ManyJob& job);

// The two compressions above with SSE4.1, one block at a time; the portable
// ones call them when the level allows.
void compress_xof_sse41(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                        std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                        std::uint32_t out[16]);
void compress_in_place_sse41(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                             std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);

// Kernels for 4 (SSE4.1) or 8 (AVX2) inputs, or fewer: given a smaller
// job.count they hash that many. The AVX2 ones also take a job's short last
// input (last_size); the SSE4.1 one does not. The eight-lane one reads
// job.count to know whether eight more inputs follow, for prefetching.
void hash4_sse41(const ManyJob& job);
void hash8_avx2(const ManyJob& job);
// Four inputs with the AVX2 level's VEX-encoded 128-bit code; two inputs
// (or one) with AVX2, one state row a register.
void hash4_avx2(const ManyJob& job);
void hash2_avx2(const ManyJob& job);
// Exactly sixteen whole inputs (no short last one among them) with
// AVX-512; reads job.count to know whether sixteen more follow.
void hash16_avx512(const ManyJob& job);

enum class SimdLevel : std::uint8_t { portable, sse41, avx2, avx512 };
// The widest level this processor supports.
SimdLevel detected_simd_level();
// The level hash_many uses: the detected one unless lowered.
SimdLevel simd_level();
// Lowers (or restores) the level; a level above the detected one is clamped.
void set_simd_level(SimdLevel level);

}  // namespace zazuv::hash::detail
