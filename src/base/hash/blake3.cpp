#include "base/hash/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/hash/blake3_kernels.hpp"

namespace zazuv::hash {
namespace {

using namespace detail;

// Whole subtrees of up to this many chunks are hashed straight from the
// caller's buffer, many chunks per kernel call.
constexpr std::uint64_t kMaxSubtreeChunks = 256;

// What the last compression of a node needs; the root's output is read from
// it with the root flag, any other node's chaining value without.
struct Output {
  std::uint32_t cv[8];
  std::uint8_t block[kBlockLen];
  std::uint8_t block_len;
  std::uint64_t counter;
  std::uint8_t flags;

  void chaining_value(std::uint8_t out[32]) const {
    std::uint32_t w[8];
    std::copy(cv, cv + 8, w);
    compress_in_place(w, block, block_len, counter, flags);
    for (int i = 0; i < 8; ++i) store32(out + 4 * i, w[i]);
  }

  void root_bytes(std::uint8_t* out, std::size_t size) const {
    std::uint64_t block_counter = 0;
    while (size > 0) {
      std::uint32_t words[16];
      compress_xof(cv, block, block_len, block_counter++, flags | kRoot, words);
      std::uint8_t bytes[kBlockLen];
      for (int i = 0; i < 16; ++i) store32(bytes + 4 * i, words[i]);
      const std::size_t take = std::min(size, kBlockLen);
      std::memcpy(out, bytes, take);
      out += take;
      size -= take;
    }
  }
};

Output parent_output(const std::uint8_t left[32], const std::uint8_t right[32]) {
  Output o{};
  std::copy(kIv, kIv + 8, o.cv);
  std::memcpy(o.block, left, 32);
  std::memcpy(o.block + 32, right, 32);
  o.block_len = kBlockLen;
  o.counter = 0;
  o.flags = kParent;
  return o;
}

// A chunk's last block, buffered and not yet compressed.
Output chunk_output(const std::uint32_t cv[8], const std::uint8_t* buf, std::uint8_t buf_len,
                    std::uint64_t counter, std::uint8_t blocks_done) {
  Output o{};
  std::copy(cv, cv + 8, o.cv);
  std::memcpy(o.block, buf, buf_len);
  o.block_len = buf_len;
  o.counter = counter;
  o.flags = kChunkEnd | (blocks_done == 0 ? kChunkStart : 0);
  return o;
}

}  // namespace

Blake3::Blake3() { reset(); }

void Blake3::reset() {
  stack_len_ = 0;
  start_chunk(0);
}

void Blake3::start_chunk(std::uint64_t counter) {
  std::copy(kIv, kIv + 8, chunk_.cv);
  chunk_.counter = counter;
  chunk_.buf_len = 0;
  chunk_.blocks_done = 0;
}

// Takes at most what fills the current chunk. A full block stays buffered
// until more input arrives, since the chunk's last block is flagged apart.
void Blake3::chunk_update(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (chunk_.buf_len == kBlockLen) {
      const std::uint8_t start = chunk_.blocks_done == 0 ? kChunkStart : 0;
      compress_in_place(chunk_.cv, chunk_.buf, kBlockLen, chunk_.counter, start);
      ++chunk_.blocks_done;
      chunk_.buf_len = 0;
    }
    if (chunk_.buf_len == 0) {
      while (size > kBlockLen) {
        const std::uint8_t start = chunk_.blocks_done == 0 ? kChunkStart : 0;
        compress_in_place(chunk_.cv, data, kBlockLen, chunk_.counter, start);
        ++chunk_.blocks_done;
        data += kBlockLen;
        size -= kBlockLen;
      }
    }
    const std::size_t take = std::min(size, kBlockLen - chunk_.buf_len);
    std::memcpy(chunk_.buf + chunk_.buf_len, data, take);
    chunk_.buf_len = static_cast<std::uint8_t>(chunk_.buf_len + take);
    data += take;
    size -= take;
  }
}

// Adds the chaining value of a finished subtree of `chunks` chunks (a power
// of two, aligned) that ends before the end of the input. Subtrees are merged
// as soon as a sibling pair is complete, so the stack holds one value per
// one-bit of the chunk count.
void Blake3::push_subtree(const std::uint8_t cv[32], std::uint64_t chunks) {
  std::uint8_t node[32];
  std::memcpy(node, cv, 32);
  std::uint64_t total = (chunk_.counter + chunks) >> std::countr_zero(chunks);
  while ((total & 1) == 0) {
    parent_output(stack_[--stack_len_], node).chaining_value(node);
    total >>= 1;
  }
  std::memcpy(stack_[stack_len_++], node, 32);
}

// The chaining value of the `chunks` whole chunks at `input`, which start at
// the current chunk counter and form one complete, non-root subtree; the
// caller's buffer goes on to input_end.
void Blake3::hash_subtree(const std::uint8_t* input, std::uint64_t chunks, const std::uint8_t* input_end,
                          std::uint8_t cv[32]) const {
  std::uint8_t a[kMaxSubtreeChunks * 32];
  std::uint8_t b[kMaxSubtreeChunks * 16];
  hash_many({input, chunks, kBlocksPerChunk, kIv, chunk_.counter, true, 0, kChunkStart, kChunkEnd, a, 0, input_end});
  std::uint8_t* level = a;
  std::uint8_t* next = b;
  for (std::uint64_t n = chunks; n > 1; n /= 2) {
    hash_many({level, n / 2, 1, kIv, 0, false, kParent, 0, 0, next});
    std::swap(level, next);
  }
  std::memcpy(cv, level, 32);
}

Blake3& Blake3::update(const void* data, std::size_t size) {
  auto in = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    if (chunk_.size() == kChunkLen) {
      std::uint8_t cv[32];
      chunk_output(chunk_.cv, chunk_.buf, chunk_.buf_len, chunk_.counter, chunk_.blocks_done).chaining_value(cv);
      push_subtree(cv, 1);
      start_chunk(chunk_.counter + 1);
    }
    if (chunk_.size() == 0 && size > kChunkLen) {
      // The largest aligned subtree that more input follows.
      std::uint64_t chunks = std::bit_floor((size - 1) / kChunkLen);
      chunks = std::min(chunks, kMaxSubtreeChunks);
      if (chunk_.counter != 0) chunks = std::min(chunks, std::uint64_t{1} << std::countr_zero(chunk_.counter));
      std::uint8_t cv[32];
      hash_subtree(in, chunks, in + size, cv);
      push_subtree(cv, chunks);
      start_chunk(chunk_.counter + chunks);
      in += chunks * kChunkLen;
      size -= chunks * kChunkLen;
      continue;
    }
    const std::size_t take = std::min(size, kChunkLen - chunk_.size());
    chunk_update(in, take);
    in += take;
    size -= take;
  }
  return *this;
}

void Blake3::finalize(std::span<std::uint8_t> out) const {
  Output o = chunk_output(chunk_.cv, chunk_.buf, chunk_.buf_len, chunk_.counter, chunk_.blocks_done);
  for (std::size_t i = stack_len_; i-- > 0;) {
    std::uint8_t right[32];
    o.chaining_value(right);
    o = parent_output(stack_[i], right);
  }
  o.root_bytes(out.data(), out.size());
}

Digest Blake3::finalize() const {
  Digest d;
  finalize(std::span<std::uint8_t>(d));
  return d;
}

namespace {

// Inputs of up to this many chunks, given whole, are hashed level by level:
// every chunk at once (the last too, short or not, since with two or more
// chunks none is the root), then each level of parents at once. The
// incremental hasher keeps the last chunk back, and a document body of a
// few chunks is then mostly serial work.
constexpr std::size_t kWholeMaxChunks = 64;

// Two to kWholeMaxChunks chunks. Pairing each level from the left and
// carrying an odd last node up gives the same tree as splitting off the
// largest power of two of chunks at every node.
Digest hash_whole(const std::uint8_t* in, std::size_t size) {
  std::uint8_t a[kWholeMaxChunks * 32];
  std::uint8_t b[kWholeMaxChunks / 2 * 32];
  std::size_t count = (size + kChunkLen - 1) / kChunkLen;
  hash_many({in, count, kBlocksPerChunk, kIv, 0, true, 0, kChunkStart, kChunkEnd, a, size % kChunkLen});
  std::uint8_t* level = a;
  std::uint8_t* next = b;
  while (count > 2) {
    const std::size_t pairs = count / 2;
    hash_many({level, pairs, 1, kIv, 0, false, kParent, 0, 0, next});
    if (count % 2 != 0) std::memcpy(next + 32 * pairs, level + 32 * (count - 1), 32);
    count = pairs + count % 2;
    std::swap(level, next);
  }
  Digest d;
  parent_output(level, level + 32).root_bytes(d.data(), d.size());
  return d;
}

Digest hash_bytes(const std::uint8_t* in, std::size_t size) {
  if (size > kChunkLen && size <= kWholeMaxChunks * kChunkLen) return hash_whole(in, size);
  return Blake3().update(in, size).finalize();
}

}  // namespace

Digest blake3(std::string_view bytes) {
  return hash_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
Digest blake3(std::span<const std::uint8_t> bytes) { return hash_bytes(bytes.data(), bytes.size()); }

}  // namespace zazuv::hash
