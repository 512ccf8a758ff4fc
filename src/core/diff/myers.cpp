#include "core/diff/myers.hpp"

#include <limits>

namespace zazuv::diff {
namespace {

using Index = std::ptrdiff_t;

// The state shared by every level of the recursion. Diagonals are numbered
// k = x - y over the whole problem, from -m to n; `fwd[k]` is the furthest x
// reached on diagonal k from the top left, `bwd[k]` the smallest x reached
// from the bottom right.
class Comparer {
 public:
  Comparer(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, ChangeMarks& marks)
      : a_(a),
        b_(b),
        marks_(marks),
        offset_(static_cast<Index>(b.size()) + 1),
        fwd_store_(a.size() + b.size() + 3),
        bwd_store_(a.size() + b.size() + 3) {}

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
  Index& fwd(Index k) { return fwd_store_[k + offset_]; }
  Index& bwd(Index k) { return bwd_store_[k + offset_]; }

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
    fwd(fmid) = x0;
    bwd(bmid) = x1;
    constexpr Index kNone = std::numeric_limits<Index>::max();
    for (;;) {
      // One more edit from the top left. Diagonals just outside the reached
      // range get a value that loses every comparison below.
      if (fmin > kmin) fwd(--fmin - 1) = -1; else ++fmin;
      if (fmax < kmax) fwd(++fmax + 1) = -1; else --fmax;
      for (Index k = fmax; k >= fmin; k -= 2) {
        const Index from_left = fwd(k - 1);
        const Index from_above = fwd(k + 1);
        Index x = from_left < from_above ? from_above : from_left + 1;
        Index y = x - k;
        while (x < x1 && y < y1 && a_[x] == b_[y]) ++x, ++y;
        fwd(k) = x;
        if (odd && bmin <= k && k <= bmax && bwd(k) <= x) return {x, y};
      }
      // One more edit from the bottom right.
      if (bmin > kmin) bwd(--bmin - 1) = kNone; else ++bmin;
      if (bmax < kmax) bwd(++bmax + 1) = kNone; else --bmax;
      for (Index k = bmax; k >= bmin; k -= 2) {
        const Index from_left = bwd(k - 1);
        const Index from_above = bwd(k + 1);
        Index x = from_left < from_above ? from_left : from_above - 1;
        Index y = x - k;
        while (x > x0 && y > y0 && a_[x - 1] == b_[y - 1]) --x, --y;
        bwd(k) = x;
        if (!odd && fmin <= k && k <= fmax && x <= fwd(k)) return {x, y};
      }
    }
  }

  std::span<const std::uint32_t> a_;
  std::span<const std::uint32_t> b_;
  ChangeMarks& marks_;
  Index offset_;
  std::vector<Index> fwd_store_;
  std::vector<Index> bwd_store_;
};

}  // namespace

ChangeMarks myers_marks(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  ChangeMarks marks;
  marks.old_changed.assign(a.size(), 0);
  marks.new_changed.assign(b.size(), 0);
  Comparer comparer(a, b, marks);
  comparer.compare(0, static_cast<Index>(a.size()), 0, static_cast<Index>(b.size()));
  return marks;
}

}  // namespace zazuv::diff
