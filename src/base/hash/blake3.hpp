#pragma once
// BLAKE3 in hash mode: an incremental hasher and a one-shot helper.
//
// The hasher works on any input length, in pieces of any size; the result
// does not depend on how the input was split. Large updates hash many chunks
// at once with SSE4.1, AVX2 or AVX-512 when the processor has them; single
// blocks use SSE4.1 then too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zazuv::hash {

inline constexpr std::size_t kDigestSize = 32;
using Digest = std::array<std::uint8_t, kDigestSize>;

class Blake3 {
 public:
  Blake3();

  Blake3& update(const void* data, std::size_t size);
  Blake3& update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }
  Blake3& update(std::span<const std::uint8_t> bytes) { return update(bytes.data(), bytes.size()); }

  // The 32-byte hash of everything given so far. The hasher stays usable:
  // more input may follow and finalize may be called again.
  Digest finalize() const;
  // Extendable output: fills `out` with the first out.size() bytes of the
  // output stream; its first 32 bytes equal finalize().
  void finalize(std::span<std::uint8_t> out) const;

  void reset();

 private:
  static constexpr std::size_t kMaxDepth = 54;  // 2^64 bytes in 1 KiB chunks

  struct ChunkState {
    std::uint32_t cv[8];
    std::uint64_t counter = 0;
    std::uint8_t buf[64];
    std::uint8_t buf_len = 0;
    std::uint8_t blocks_done = 0;
    std::size_t size() const { return std::size_t{blocks_done} * 64 + buf_len; }
  };

  void start_chunk(std::uint64_t counter);
  void chunk_update(const std::uint8_t* data, std::size_t size);
  void push_subtree(const std::uint8_t cv[32], std::uint64_t chunks);
  void hash_subtree(const std::uint8_t* input, std::uint64_t chunks, const std::uint8_t* input_end,
                    std::uint8_t cv[32]) const;

  ChunkState chunk_;
  std::uint8_t stack_[kMaxDepth][32];
  std::size_t stack_len_ = 0;
};

// The 32-byte BLAKE3 hash of `bytes`. Inputs of a few chunks (up to 64 KiB)
// hash all their chunks at once, faster than the incremental hasher can.
Digest blake3(std::string_view bytes);
Digest blake3(std::span<const std::uint8_t> bytes);

}  // namespace zazuv::hash
