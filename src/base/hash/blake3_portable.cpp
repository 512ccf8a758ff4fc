// Portable compression function and the kernel dispatch.

#include <atomic>
#include <bit>
#include <cstring>

#include "base/hash/blake3_kernels.hpp"

namespace zazuv::hash::detail {
namespace {

// Compresses BLAKE3 blocks in plain integer code and splits a many-input job among the kernels the
// processor can run. hash_many gives groups to the widest kernel allowed, moves its own copy of
// the job past each, and leaves the remainder to hash_one, which chains an input's blocks through
// compress_in_place. Both compressions consult the shared level and use SSE4.1 when it permits,
// otherwise run and rounds. That level is one atomic, set on first use from the cached probe.
inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = std::rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = std::rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 7);
}

// The message stays in place and each round's schedule row picks its words. The first four calls
// mix the columns of the 4x4 state, the last four its diagonals.
inline void rounds(std::uint32_t v[16], const std::uint32_t m[16]) {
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

// Leaves both halves of the state in v uncombined, because the two callers fold them differently.
inline void run(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                std::uint32_t v[16]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  for (int i = 0; i < 8; ++i) v[i] = cv[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = kIv[i];
  v[12] = static_cast<std::uint32_t>(counter);
  v[13] = static_cast<std::uint32_t>(counter >> 32);
  v[14] = block_len;
  v[15] = flags;
  rounds(v, m);
}

void hash_one(const ManyJob& job, std::size_t i) {
  const std::uint8_t* in = job.input + i * job.blocks * kBlockLen;
  const std::uint64_t counter = job.counter + (job.increment ? i : 0);
  const bool short_last = job.last_size != 0 && i + 1 == job.count;
  // With last_size 130 this gives 3 blocks: two full ones and a last one of 2 bytes.
  const std::size_t blocks = short_last ? blocks_of(job.last_size) : job.blocks;
  std::uint32_t cv[8];
  for (int w = 0; w < 8; ++w) cv[w] = job.key[w];
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint8_t flags = job.flags;
    if (b == 0) flags |= job.flags_start;
    if (b + 1 < blocks) {
      compress_in_place(cv, in + b * kBlockLen, kBlockLen, counter, flags);
      continue;
    }
    flags |= job.flags_end;
    const std::size_t len = short_last ? last_block_len(job.last_size) : kBlockLen;
    // The zeroed copy supplies the padding and keeps the compression from reading past a short
    // input's end.
    std::uint8_t block[kBlockLen] = {};
    std::memcpy(block, in + b * kBlockLen, len);
    compress_in_place(cv, block, static_cast<std::uint8_t>(len), counter, flags);
  }
  for (int w = 0; w < 8; ++w) store32(job.out + 32 * i + 4 * w, cv[w]);
}

#if defined(__x86_64__) || defined(__i386__)
// Tests run from widest to narrowest, so the first hit wins; a 32-bit build goes no higher than
// SSE4.1.
SimdLevel probe() {
  __builtin_cpu_init();
#if defined(__x86_64__)
  // The compiler's test also asks the system whether it keeps the wide
  // registers across switches.
  if (__builtin_cpu_supports("avx512f")) return SimdLevel::avx512;
  if (__builtin_cpu_supports("avx2")) return SimdLevel::avx2;
#endif
  if (__builtin_cpu_supports("sse4.1")) return SimdLevel::sse41;
  return SimdLevel::portable;
}
#else
SimdLevel probe() { return SimdLevel::portable; }
#endif

std::atomic<SimdLevel>& active_level() {
  static std::atomic<SimdLevel> level{detected_simd_level()};
  return level;
}

}  // namespace

void compress_xof(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                  std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                  std::uint32_t out[16]) {
  if (simd_level() >= SimdLevel::sse41) return compress_xof_sse41(cv, block, block_len, counter, flags, out);
  std::uint32_t v[16];
  run(cv, block, block_len, counter, flags, v);
  for (int i = 0; i < 8; ++i) {
    out[i] = v[i] ^ v[i + 8];
    // cv is read after out[i] is written, so the two arrays must not overlap.
    out[i + 8] = v[i + 8] ^ cv[i];
  }
}

void compress_in_place(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                       std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags) {
  if (simd_level() >= SimdLevel::sse41) return compress_in_place_sse41(cv, block, block_len, counter, flags);
  std::uint32_t v[16];
  run(cv, block, block_len, counter, flags, v);
  for (int i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

void hash_many(const ManyJob& job) {
  const SimdLevel level = simd_level();
  ManyJob part = job;
  const std::size_t stride = job.blocks * kBlockLen;
  // Each kernel call takes a group of inputs; the job is moved past them.
  auto advance = [&](std::size_t n) {
    part.input += n * stride;
    part.out += n * 32;
    part.count -= n;
    if (part.increment) part.counter += n;
  };
  // A short group costs a whole kernel call. On Zen 1 an eight-lane call
  // costs about 1.4 four-lane ones with AVX2, a four-lane one about two
  // single inputs with AVX2 and 2.2 with SSE4.1; two inputs row by row with
  // AVX2 about one.
#if defined(__x86_64__)
  if (level >= SimdLevel::avx512) {
    // This kernel takes whole inputs only. With a short last input, 17 left still leave it outside
    // the group, but exactly 16 go to the AVX2 loop.
    while (part.count >= 16 && (part.last_size == 0 || part.count > 16)) {
      hash16_avx512(part);
      advance(16);
    }
  }
#endif
  if (level >= SimdLevel::avx2) {
    while (part.count >= 8) {
      hash8_avx2(part);
      advance(8);
    }
    // Five to seven inputs share one eight-lane call: 15 at the AVX2 level go as 8, then 7.
    if (part.count > 4) {
      hash8_avx2(part);
      advance(part.count);
    }
    if (part.count >= 3) {
      hash4_avx2(part);
      advance(part.count);
    }
    if (part.count == 2) {
      hash2_avx2(part);
      advance(2);
    }
  }
  // The SSE4.1 kernel takes whole inputs only: a short last one goes alone.
  if (level == SimdLevel::sse41 && part.last_size != 0 && part.count > 1) {
    // Clearing last_size keeps the nested call out of this branch. Of 6 inputs with a short last,
    // 5 are hashed there, and part then holds just the short one for hash_one.
    ManyJob whole = part;
    whole.count -= 1;
    whole.last_size = 0;
    hash_many(whole);
    advance(whole.count);
  }
  // After the AVX2 steps at most one input remains, so these groups form only at the SSE4.1 level.
  if (level >= SimdLevel::sse41) {
    while (part.count >= 4) {
      hash4_sse41(part);
      advance(4);
    }
    if (part.count >= 3) {
      hash4_sse41(part);
      advance(part.count);
    }
  }
  for (std::size_t i = 0; i < part.count; ++i) hash_one(part, i);
}

SimdLevel detected_simd_level() {
  static const SimdLevel level = probe();
  return level;
}

SimdLevel simd_level() { return active_level().load(std::memory_order_relaxed); }

void set_simd_level(SimdLevel level) {
  // Relies on the enum running from narrowest to widest; without the clamp, hash_many could pick a
  // kernel the processor cannot execute.
  if (level > detected_simd_level()) level = detected_simd_level();
  active_level().store(level, std::memory_order_relaxed);
}

}  // namespace zazuv::hash::detail
