#include "core/diff/myers.hpp"

#include <algorithm>
#include <limits>
#include <memory>

namespace zazuv::diff {
namespace {

// The state shared by every level of the recursion, over an index type wide
// enough for both sequences together. Diagonals are numbered
// k = x - y over the whole problem, from -m to n; `fwd[k]` is the furthest x
// reached on diagonal k from the top left, `bwd[k]` the smallest x reached
// from the bottom right.
template <typename Index>
class Comparer {
 public:
  Comparer(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, ChangeMarks& marks)
      : a_(a),
        b_(b),
        marks_(marks),
        offset_(static_cast<Index>(b.size()) + 1),
        // Every diagonal is written before it is read, so the stores start
        // uninitialised: a small edit never touches most of their pages.
        fwd_store_(new Index[a.size() + b.size() + 3]),
        bwd_store_(new Index[a.size() + b.size() + 3]) {}

  // Marks every change between a[x0, x1) and b[y0, y1). Each level splits
  // the edit distance in two, so the depth is about log2 of it.
  void compare(Index x0, Index x1, Index y0, Index y1) {
    while (x0 < x1 && y0 < y1 && a_[x0] == b_[y0]) ++x0, ++y0;
    while (x0 < x1 && y0 < y1 && a_[x1 - 1] == b_[y1 - 1]) --x1, --y1;
    if (x0 == x1) {
      for (Index y = y0; y < y1; ++y) marks_.new_changed[y] = 1;
      return;
    }
    if (y0 == y1) {
      for (Index x = x0; x < x1; ++x) marks_.old_changed[x] = 1;
      return;
    }
    const auto [xm, ym] = middle_snake(x0, x1, y0, y1);
    compare(x0, xm, y0, ym);
    compare(xm, x1, ym, y1);
  }

 private:
  // A point on a shortest path from (x0, y0) to (x1, y1) that splits its
  // edits in halves. The ends of both ranges differ (compare trimmed them),
  // so the point is neither corner and both halves are smaller problems.
  std::pair<Index, Index> middle_snake(Index x0, Index x1, Index y0, Index y1) {
    const Index kmin = x0 - y1;
    const Index kmax = x1 - y0;
    const Index fmid = x0 - y0;
    const Index bmid = x1 - y1;
    const bool odd = ((fmid - bmid) & 1) != 0;
    Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    Index* const fwd = fwd_store_.get() + offset_;
    Index* const bwd = bwd_store_.get() + offset_;
    const std::uint32_t* const a = a_.data();
    const std::uint32_t* const b = b_.data();
    fwd[fmid] = x0;
    bwd[bmid] = x1;
    constexpr Index kNone = std::numeric_limits<Index>::max();
    for (;;) {
      // One more edit from the top left. Diagonals just outside the reached
      // range get a value that loses every comparison below.
      if (fmin > kmin) fwd[--fmin - 1] = -1; else ++fmin;
      if (fmax < kmax) fwd[++fmax + 1] = -1; else --fmax;
      {
        // Down from diagonal k + 1, or right from k - 1, whichever reaches
        // further; then along the diagonal while a[x] == b[x - k].
        auto step = [&](std::ptrdiff_t k) {
          std::ptrdiff_t x = std::max<std::ptrdiff_t>(fwd[k - 1] + 1, fwd[k + 1]);
          const std::ptrdiff_t limit = std::min<std::ptrdiff_t>(x1, y1 + k);
          while (x < limit && a[x] == b[x - k]) ++x;
          fwd[k] = static_cast<Index>(x);
          return x;
        };
        // Only diagonals the backward search has reached can meet it.
        const std::ptrdiff_t lo = odd ? bmin : kNone, hi = odd ? bmax : -kNone;
        std::ptrdiff_t k = fmax;
        for (; k >= fmin && k > hi; k -= 2) step(k);
        for (; k >= fmin && k >= lo; k -= 2) {
          const std::ptrdiff_t x = step(k);
          if (bwd[k] <= x) return {static_cast<Index>(x), static_cast<Index>(x - k)};
        }
        for (; k >= fmin; k -= 2) step(k);
      }
      // One more edit from the bottom right.
      if (bmin > kmin) bwd[--bmin - 1] = kNone; else ++bmin;
      if (bmax < kmax) bwd[++bmax + 1] = kNone; else --bmax;
      {
        auto step = [&](std::ptrdiff_t k) {
          std::ptrdiff_t x = std::min<std::ptrdiff_t>(bwd[k - 1], std::ptrdiff_t{bwd[k + 1]} - 1);
          const std::ptrdiff_t limit = std::max<std::ptrdiff_t>(x0, y0 + k);
          while (x > limit && a[x - 1] == b[x - 1 - k]) --x;
          bwd[k] = static_cast<Index>(x);
          return x;
        };
        const std::ptrdiff_t lo = odd ? kNone : fmin, hi = odd ? -kNone : fmax;
        std::ptrdiff_t k = bmax;
        for (; k >= bmin && k > hi; k -= 2) step(k);
        for (; k >= bmin && k >= lo; k -= 2) {
          const std::ptrdiff_t x = step(k);
          if (x <= fwd[k]) return {static_cast<Index>(x), static_cast<Index>(x - k)};
        }
        for (; k >= bmin; k -= 2) step(k);
      }
    }
  }

  std::span<const std::uint32_t> a_;
  std::span<const std::uint32_t> b_;
  ChangeMarks& marks_;
  Index offset_;
  std::unique_ptr<Index[]> fwd_store_;
  std::unique_ptr<Index[]> bwd_store_;
};

}  // namespace

ChangeMarks myers_marks(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  ChangeMarks marks;
  marks.old_changed.assign(a.size(), 0);
  marks.new_changed.assign(b.size(), 0);
  auto run = [&]<typename Index>(Index) {
    Comparer<Index> comparer(a, b, marks);
    comparer.compare(0, static_cast<Index>(a.size()), 0, static_cast<Index>(b.size()));
  };
  // 32-bit diagonals halve the memory the search walks through.
  if (a.size() + b.size() < std::size_t{std::numeric_limits<std::int32_t>::max()} / 2) {
    run(std::int32_t{});
  } else {
    run(std::ptrdiff_t{});
  }
  return marks;
}

}  // namespace zazuv::diff
