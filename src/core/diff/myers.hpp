#pragma once
// Myers' O(ND) difference algorithm in linear space (divide and conquer on
// the middle snake), over sequences of token numbers. No heuristics and no
// deadline: the script is always a shortest one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zazuv::diff {

// Which elements are not part of the common subsequence: `old_changed[i]`
// for a deleted a[i], `new_changed[j]` for an inserted b[j]. The unchanged
// elements of both, read in order, pair up one to one.
struct ChangeMarks {
  std::vector<std::uint8_t> old_changed;
  std::vector<std::uint8_t> new_changed;
};

ChangeMarks myers_marks(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

// Token numbers that fit in 16 bits, stored the way the search reads them,
// so that it reads them where they are instead of copying them: a few zero
// slots either side, and `front` more slots before them (never read). The
// search needs front() >= a.size() + 2 for the second sequence b (else it
// copies b).
class NarrowTokens {
 public:
  static constexpr std::size_t kPad = 4;

  // Room for `capacity` tokens; only the slots written are ever touched.
  NarrowTokens(std::size_t capacity, std::size_t front);

  std::uint16_t* data() { return data_; }
  const std::uint16_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t front() const { return front_; }
  // The first `size` slots hold the tokens.
  void set_size(std::size_t size);

 private:
  std::unique_ptr<std::uint16_t[]> store_;
  std::uint16_t* data_;
  std::size_t front_;
  std::size_t size_ = 0;
};

ChangeMarks myers_marks(const NarrowTokens& a, const NarrowTokens& b);

}  // namespace zazuv::diff
