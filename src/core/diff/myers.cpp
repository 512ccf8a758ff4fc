#include "core/diff/myers.hpp"

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace zazuv::diff {
namespace {

// The tokens of one side as `Token`-wide numbers, with a few spare numbers
// before and after, so that the snakes can compare a whole machine word of
// tokens at a time without reading outside them: a copy, or the caller's
// NarrowTokens read in place. With `shift`, the copy's block has that many
// more slots before it (never written or read), so that data() - k for any
// k up to `shift` still points into the block.
template <typename Token>
class Tokens {
 public:
  static constexpr std::ptrdiff_t kPad = 8 / sizeof(Token);

  Tokens(std::span<const std::uint32_t> ids, std::size_t shift)
      : store_(new Token[shift + ids.size() + 2 * kPad]), data_(store_.get() + shift + kPad) {
    std::fill_n(store_.get() + shift, kPad, Token{});
    std::fill_n(store_.get() + shift + kPad + ids.size(), kPad, Token{});
    std::transform(ids.begin(), ids.end(), store_.get() + shift + kPad,
                   [](std::uint32_t id) { return static_cast<Token>(id); });
  }

  explicit Tokens(const NarrowTokens& tokens)
    requires std::same_as<Token, std::uint16_t>
      : data_(tokens.data()) {
    static_assert(NarrowTokens::kPad == kPad);
  }

  const Token* data() const { return data_; }

 private:
  std::unique_ptr<Token[]> store_;
  const Token* data_;
};

// How many tokens in a row are equal, reading forward from a[0] and b[0]
// (or backward from a_end[-1] and b_end[-1]), counting up to `room` of them.
// A machine word holds several tokens: the first unequal bit of the two
// words tells how many of them agree. For the long runs: most snakes of the
// search end at their first token, where one compare that is nearly always
// predicted to fail costs least.
template <typename Token>
struct Snakes {
  static constexpr std::ptrdiff_t kPerWord = 8 / sizeof(Token);
  static constexpr int kBits = 8 * sizeof(Token);

  static std::uint64_t word(const Token* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }

  static std::ptrdiff_t forward(const Token* a, const Token* b, std::ptrdiff_t room) {
    if constexpr (std::endian::native == std::endian::little) {
      for (std::ptrdiff_t n = 0;; n += kPerWord) {
        const std::uint64_t diff = word(a + n) ^ word(b + n);
        if (diff != 0) return std::min(room, n + std::countr_zero(diff) / kBits);
        if (n + kPerWord >= room) return room;
      }
    } else {
      std::ptrdiff_t n = 0;
      while (n < room && a[n] == b[n]) ++n;
      return n;
    }
  }

  static std::ptrdiff_t backward(const Token* a_end, const Token* b_end, std::ptrdiff_t room) {
    if constexpr (std::endian::native == std::endian::little) {
      for (std::ptrdiff_t n = 0;; n += kPerWord) {
        const std::uint64_t diff = word(a_end - n - kPerWord) ^ word(b_end - n - kPerWord);
        if (diff != 0) return std::min(room, n + std::countl_zero(diff) / kBits);
        if (n + kPerWord >= room) return room;
      }
    } else {
      std::ptrdiff_t n = 0;
      while (n < room && a_end[-1 - n] == b_end[-1 - n]) ++n;
      return n;
    }
  }
};

// The state shared by every level of the recursion, over an index type wide
// enough for both sequences together. Diagonals are numbered
// k = x - y over the whole problem, from -m to n; `fwd[k]` is the furthest x
// reached on diagonal k from the top left, `bwd[k]` the smallest x reached
// from the bottom right.
template <typename Token, typename Index>
class Comparer {
 public:
  using Snake = Snakes<Token>;

  // Diagonals run up to n + 1: b[x - k] is then (b - k)[x], so b's tokens
  // need n + 2 slots before them.
  static constexpr std::size_t front_for(std::size_t n) { return n + 2; }

  Comparer(Tokens<Token> a, std::size_t n, Tokens<Token> b, std::size_t m, ChangeMarks& marks)
      : a_tokens_(std::move(a)),
        b_tokens_(std::move(b)),
        a_(a_tokens_.data()),
        b_(b_tokens_.data()),
        marks_(marks),
        offset_(static_cast<Index>(m) + 1),
        // Every diagonal is written before it is read, so the stores start
        // uninitialised: a small edit never touches most of their pages.
        fwd_store_(new Index[n + m + 3]),
        bwd_store_(new Index[n + m + 3]) {}

 private:
  // Where a search's rounds were kept (the depth of the problem whose search
  // it was, kNowhere if none), and the edits the problem is expected to
  // need, which bounds the round it may begin from.
  static constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();
  struct Resume {
    std::size_t from = kNowhere;
    Index edits = 0;
  };

  // One round of a search: the furthest x of diagonals lo, lo + 2, ..., hi,
  // at values[at] on.
  struct Round {
    Index round, lo, hi;
    std::size_t at;
  };
  // The rounds one search kept, and where the same search kept its earlier
  // rounds when it began from one of them.
  struct Kept {
    std::vector<Round> rounds;
    std::vector<Index> values;
    std::size_t earlier = kNowhere;
  };
  // Both searches of the problem at one depth of the recursion. A depth's
  // rounds are read only by the problems below it, which are done before
  // the next problem at that depth is searched.
  struct KeptPair {
    Kept forward, backward;
  };

  // The split point, the rounds each search took, and where they were kept.
  struct Split {
    Index x, y;
    Index forward_rounds, backward_rounds;
    std::size_t forward_from, backward_from;
  };

 public:
  // Marks every change between a[x0, x1) and b[y0, y1). Each level splits
  // the edit distance in two, so the depth is about log2 of it. `forward`
  // and `backward` say where earlier searches from this range's start (or
  // its end) were kept, and how many edits the range is expected to need.
  void compare(Index x0, Index x1, Index y0, Index y1, std::size_t depth, Resume forward, Resume backward) {
    const Index head = static_cast<Index>(Snake::forward(a_ + x0, b_ + y0, std::min(x1 - x0, y1 - y0)));
    x0 += head, y0 += head;
    const Index tail = static_cast<Index>(Snake::backward(a_ + x1, b_ + y1, std::min(x1 - x0, y1 - y0)));
    x1 -= tail, y1 -= tail;
    if (x0 == x1) {
      std::fill(marks_.new_changed.begin() + y0, marks_.new_changed.begin() + y1, 1);
      return;
    }
    if (y0 == y1) {
      std::fill(marks_.old_changed.begin() + x0, marks_.old_changed.begin() + x1, 1);
      return;
    }
    // A search kept from another start or end is of no use.
    if (head != 0) forward = {};
    if (tail != 0) backward = {};
    if (kept_.size() <= depth) kept_.resize(depth + 1);
    const Split split = middle_snake(x0, x1, y0, y1, depth, forward, backward);
    // The first half starts where this range does, the second ends where
    // it does: each can begin its search from the rounds this one kept.
    compare(x0, split.x, y0, split.y, depth + 1, {split.forward_from, split.forward_rounds}, {});
    compare(split.x, x1, split.y, y1, depth + 1, {}, {split.backward_from, split.backward_rounds});
  }

 private:
  // The latest kept round no later than `last`, in `from` or the searches it
  // began from.
  const Round* latest_kept(std::size_t from, Index last, bool forward, const Index*& values) const {
    const Round* best = nullptr;
    for (std::size_t d = from; d != kNowhere;) {
      const Kept& kept = forward ? kept_[d].forward : kept_[d].backward;
      for (auto r = kept.rounds.rbegin(); r != kept.rounds.rend(); ++r) {
        if (r->round > last) continue;
        if (best == nullptr || r->round > best->round) {
          best = &*r;
          values = kept.values.data() + r->at;
        }
        break;
      }
      d = kept.earlier;
    }
    return best;
  }

  // A search is kept from this round on, then every eighth of the rounds
  // so far: the copies cost a small part of the search.
  static constexpr Index kFirstKept = 4;
  static Index next_kept(Index round) { return round + std::max<Index>(1, round / 8); }

  // A point on a shortest path from (x0, y0) to (x1, y1) that splits its
  // edits in halves. The ends of both ranges differ (compare trimmed them),
  // so the point is neither corner and both halves are smaller problems.
  //
  // The search from the start of a first half repeats, round for round, the
  // one its parent made from the same start, until the parent's search
  // leaves the half's ranges; so does the search from the end of a second
  // half. Such a search begins from a round its parent kept, if every
  // diagonal of that round lies within the ranges, and the other search
  // catches up with it without the meeting test. If the two searches then
  // overlap, the full search would have met by that round: the search starts
  // over from nothing, so that the split is always the one it finds.
  Split middle_snake(Index x0, Index x1, Index y0, Index y1, std::size_t depth, Resume forward_from,
                     Resume backward_from) {
    const Index kmin = x0 - y1;
    const Index kmax = x1 - y0;
    const Index fmid = x0 - y0;
    const Index bmid = x1 - y1;
    const bool odd = ((fmid - bmid) & 1) != 0;
    Index* const fwd = fwd_store_.get() + offset_;
    Index* const bwd = bwd_store_.get() + offset_;
    constexpr Index kNone = std::numeric_limits<Index>::max();
    Index fmin, fmax, bmin, bmax, forward_rounds, backward_rounds;
    // How far any diagonal of each search can have come: no start of the
    // next round lies beyond one more step than the last round's furthest
    // point, and only a snake goes further. While both ends of the ranges
    // are out of reach (`free`), the snakes need no bound check, and the
    // bounds hold; while the furthest x ahead is short of the nearest x
    // behind, the searches cannot meet.
    Reach ahead, behind;
    bool ahead_free, behind_free;
    Kept& forward_kept = kept_[depth].forward;
    Kept& backward_kept = kept_[depth].backward;
    Index forward_next, backward_next;
    auto forget = [](Kept& kept) {
      kept.rounds.clear();
      kept.values.clear();
      kept.earlier = kNowhere;
    };
    auto start_forward = [&] {
      fmin = fmax = fmid;
      fwd[fmid] = x0;
      forward_rounds = 0;
      ahead = {x0, y0};
      ahead_free = true;
      forget(forward_kept);
      forward_next = kFirstKept;
    };
    auto start_backward = [&] {
      bmin = bmax = bmid;
      bwd[bmid] = x1;
      backward_rounds = 0;
      behind = {x1, y1};
      behind_free = true;
      forget(backward_kept);
      backward_next = kFirstKept;
    };
    // The diagonals a search reaches after `rounds` rounds.
    auto reached = [&](Index mid, Index rounds) {
      Index lo = mid, hi = mid;
      for (Index r = 0; r < rounds; ++r) {
        if (lo > kmin) --lo; else ++lo;
        if (hi < kmax) ++hi; else --hi;
      }
      return std::pair{lo, hi};
    };
    // Begins the forward search from a kept round no later than `last`, if
    // one lies within the ranges.
    auto resume_forward = [&](Resume from, Index last) {
      const Index* values = nullptr;
      const Round* r = latest_kept(from.from, last, true, values);
      if (r == nullptr) return false;
      const auto [lo, hi] = reached(fmid, r->round);
      if (lo < r->lo || hi > r->hi) return false;
      values += (lo - r->lo) / 2;
      Reach reach{x0, y0};
      for (Index k = lo; k <= hi; k += 2) {
        const Index x = *values++;
        if (x > x1 || x - k > y1) return false;
        fwd[k] = x;
        reach = {std::max<std::ptrdiff_t>(reach.x, x), std::max<std::ptrdiff_t>(reach.y, x - k)};
      }
      fmin = lo, fmax = hi, forward_rounds = r->round, ahead = reach, ahead_free = true;
      forward_kept.earlier = from.from;
      forward_next = kNone;
      return true;
    };
    auto resume_backward = [&](Resume from, Index last) {
      const Index* values = nullptr;
      const Round* r = latest_kept(from.from, last, false, values);
      if (r == nullptr) return false;
      const auto [lo, hi] = reached(bmid, r->round);
      if (lo < r->lo || hi > r->hi) return false;
      values += (lo - r->lo) / 2;
      Reach reach{x1, y1};
      for (Index k = lo; k <= hi; k += 2) {
        const Index x = *values++;
        if (x < x0 || x - k < y0) return false;
        bwd[k] = x;
        reach = {std::min<std::ptrdiff_t>(reach.x, x), std::min<std::ptrdiff_t>(reach.y, x - k)};
      }
      bmin = lo, bmax = hi, backward_rounds = r->round, behind = reach, behind_free = true;
      backward_kept.earlier = from.from;
      backward_next = kNone;
      return true;
    };
    auto keep = [](Kept& kept, Index round, Index lo, Index hi, const Index* values) {
      const std::size_t at = kept.values.size();
      kept.rounds.push_back({round, lo, hi, at});
      kept.values.resize(at + static_cast<std::size_t>((hi - lo) / 2 + 1));
      Index* out = kept.values.data() + at;
      for (Index k = lo; k <= hi; k += 2) *out++ = values[k];
    };
    // The diagonals from `from` down to `to`, split where the end of the
    // ranges that bounds their snakes changes; the meeting diagonal if
    // kMeet and the searches meet, else the next diagonal below `to`.
    auto forward = [&]<bool kMeet>(std::ptrdiff_t from, std::ptrdiff_t to) {
      if (ahead_free) return forward_run<kMeet, End::none>(fwd, bwd, from, to, x1, y1, ahead);
      const std::ptrdiff_t split = std::max<std::ptrdiff_t>(to, bmid);
      std::ptrdiff_t k = from;
      if (k >= split) {
        k = forward_run<kMeet, End::x>(fwd, bwd, k, split, x1, y1, ahead);
        if (kMeet && k >= split) return k;
      }
      return forward_run<kMeet, End::y>(fwd, bwd, k, to, x1, y1, ahead);
    };
    auto backward = [&]<bool kMeet>(std::ptrdiff_t from, std::ptrdiff_t to) {
      if (behind_free) return backward_run<kMeet, End::none>(fwd, bwd, from, to, x0, y0, behind);
      const std::ptrdiff_t split = std::max<std::ptrdiff_t>(to, std::ptrdiff_t{fmid} + 1);
      std::ptrdiff_t k = from;
      if (k >= split) {
        k = backward_run<kMeet, End::y>(fwd, bwd, k, split, x0, y0, behind);
        if (kMeet && k >= split) return k;
      }
      return backward_run<kMeet, End::x>(fwd, bwd, k, to, x0, y0, behind);
    };
    // The first diagonal, from the top of both ranges down, where the
    // searches meet, if any.
    constexpr std::ptrdiff_t kApart = std::numeric_limits<std::ptrdiff_t>::min();
    auto meeting = [&]() -> std::ptrdiff_t {
      const std::ptrdiff_t bottom = std::max(fmin, bmin);
      for (std::ptrdiff_t k = std::min(fmax, bmax); k >= bottom; k -= 2) {
        if (bwd[k] <= fwd[k]) return k;
      }
      return kApart;
    };
    // One more edit from the top left, with the meeting test if `test`; the
    // meeting diagonal, or kApart. Diagonals just outside the reached range
    // get a value that loses every comparison below.
    auto forward_round = [&](bool test) -> std::ptrdiff_t {
      if (fmin > kmin) fwd[--fmin - 1] = -1; else ++fmin;
      if (fmax < kmax) fwd[++fmax + 1] = -1; else --fmax;
      ++ahead.x, ++ahead.y;
      ahead_free = ahead_free && ahead.x < x1 && ahead.y < y1;
      ++forward_rounds;
      std::ptrdiff_t met = kApart;
      if (test && ahead_free && behind_free) {
        // Each diagonal's meeting test after the round, and only once the
        // two can have met.
        forward.template operator()<false>(fmax, fmin);
        if (ahead.x >= behind.x) met = meeting();
      } else if (test) {
        // Only diagonals the backward search has reached can meet it.
        std::ptrdiff_t k = forward.template operator()<false>(fmax, std::max(bmax + 1, fmin));
        const std::ptrdiff_t to = std::max(bmin, fmin);
        k = forward.template operator()<true>(k, to);
        if (k >= to) return k;
        forward.template operator()<false>(k, fmin);
      } else {
        forward.template operator()<false>(fmax, fmin);
      }
      if (forward_rounds == forward_next) {
        keep(forward_kept, forward_rounds, fmin, fmax, fwd);
        forward_next = next_kept(forward_rounds);
      }
      return met;
    };
    // One more edit from the bottom right.
    auto backward_round = [&](bool test) -> std::ptrdiff_t {
      if (bmin > kmin) bwd[--bmin - 1] = kNone; else ++bmin;
      if (bmax < kmax) bwd[++bmax + 1] = kNone; else --bmax;
      --behind.x, --behind.y;
      behind_free = behind_free && behind.x > x0 && behind.y > y0;
      ++backward_rounds;
      std::ptrdiff_t met = kApart;
      if (test && ahead_free && behind_free) {
        backward.template operator()<false>(bmax, bmin);
        if (ahead.x >= behind.x) met = meeting();
      } else if (test) {
        std::ptrdiff_t k = backward.template operator()<false>(bmax, std::max(fmax + 1, bmin));
        const std::ptrdiff_t to = std::max(fmin, bmin);
        k = backward.template operator()<true>(k, to);
        if (k >= to) return k;
        backward.template operator()<false>(k, bmin);
      } else {
        backward.template operator()<false>(bmax, bmin);
      }
      if (backward_rounds == backward_next) {
        keep(backward_kept, backward_rounds, bmin, bmax, bwd);
        backward_next = next_kept(backward_rounds);
      }
      return met;
    };

    start_forward();
    start_backward();
    // Round r of the full search is a forward round with the meeting test
    // when the diagonals' parities differ, then a backward round with it
    // when they agree; a range needing `edits` edits meets in round
    // ceil(edits / 2). A resumed search begins from a round the other
    // catches up with before that.
    const Index last_round = [](Index edits) { return (edits + 1) / 2 - 1; }(
        forward_from.from != kNowhere ? forward_from.edits : backward_from.edits);
    bool resumed = false;
    // A round that does not fit leaves some diagonals written: the search
    // then starts afresh.
    if (forward_from.from != kNowhere) {
      resumed = resume_forward(forward_from, last_round);
      if (!resumed) start_forward();
    } else if (backward_from.from != kNowhere) {
      resumed = resume_backward(backward_from, odd ? last_round - 1 : last_round);
      if (!resumed) start_backward();
    }
    if (resumed) {
      // Both at round s, or forward at s and backward at s - 1 when the
      // parities differ: where the full search would have made its last
      // meeting test of round s.
      const Index s = forward_rounds > 0 ? forward_rounds : (odd ? backward_rounds + 1 : backward_rounds);
      while (forward_rounds < s) forward_round(false);
      while (backward_rounds < (odd ? s - 1 : s)) backward_round(false);
      if (meeting() != kApart) {
        start_forward();
        start_backward();
      } else if (odd) {
        backward_round(false);
      }
    }
    for (;;) {
      if (const std::ptrdiff_t k = forward_round(odd); k != kApart) {
        return {fwd[k], static_cast<Index>(fwd[k] - k), forward_rounds, backward_rounds, forward_source(depth),
                backward_source(depth)};
      }
      if (const std::ptrdiff_t k = backward_round(!odd); k != kApart) {
        return {bwd[k], static_cast<Index>(bwd[k] - k), forward_rounds, backward_rounds, forward_source(depth),
                backward_source(depth)};
      }
    }
  }

  // Where the rounds of the search at `depth` can be found: its own, or
  // those it began from.
  std::size_t forward_source(std::size_t depth) const {
    const Kept& k = kept_[depth].forward;
    return k.rounds.empty() && k.earlier != kNowhere ? k.earlier : depth;
  }
  std::size_t backward_source(std::size_t depth) const {
    const Kept& k = kept_[depth].backward;
    return k.rounds.empty() && k.earlier != kNowhere ? k.earlier : depth;
  }
  // A bound on the x and the y any diagonal of a search can have reached.
  struct Reach {
    std::ptrdiff_t x, y;
  };

  // Which end of the ranges bounds a stretch of diagonals' snakes: the x
  // end, the y end, or neither in reach (the snakes then stop at either
  // and move the bound).
  enum class End { x, y, none };

  // Diagonals k = from, from - 2, ... down to `to`, one more edit from the
  // top left: down from diagonal k + 1 or right from k - 1, whichever
  // reaches further, then along the diagonal while a[x] == b[x - k], up to
  // x1 or y1. Returns the first diagonal where fwd[k] reaches bwd[k] when
  // kMeet, else the diagonal after `to`.
  template <bool kMeet, End kEnd>
  std::ptrdiff_t forward_run(Index* fwd, const Index* bwd, std::ptrdiff_t k, std::ptrdiff_t to, std::ptrdiff_t x1,
                             std::ptrdiff_t y1, Reach& ahead) const {
    const Token* const a = a_;
    const Token* const b = b_;
    std::ptrdiff_t above = fwd[k + 1];
    const Token* along = b - k;  // b[x - k] is along[x]
    for (; k >= to; k -= 2, along += 2) {
      const std::ptrdiff_t left = fwd[k - 1];
      std::ptrdiff_t x = std::max(left + 1, above);
      above = left;
      const std::ptrdiff_t y = x - k;
      const bool room = kEnd == End::x ? x < x1 : kEnd == End::y ? y < y1 : true;
      if (room && a[x] == along[x]) [[unlikely]] {
        x = forward_snake(x, y, kEnd == End::x ? x1 - x : kEnd == End::y ? y1 - y : std::min(x1 - x, y1 - y));
        if constexpr (kEnd == End::none) ahead = {std::max(ahead.x, x), std::max(ahead.y, x - k)};
      }
      fwd[k] = static_cast<Index>(x);
      if constexpr (kMeet) {
        if (bwd[k] <= x) return k;
      }
    }
    return k;
  }

  // The same from the bottom right: up from diagonal k - 1 or left from
  // k + 1, then back along the diagonal while a[x - 1] == b[x - 1 - k],
  // down to x0 or y0.
  template <bool kMeet, End kEnd>
  std::ptrdiff_t backward_run(const Index* fwd, Index* bwd, std::ptrdiff_t k, std::ptrdiff_t to, std::ptrdiff_t x0,
                              std::ptrdiff_t y0, Reach& behind) const {
    const Token* const a = a_;
    const Token* const b = b_;
    std::ptrdiff_t below = bwd[k + 1];
    const Token* along = b - k;
    for (; k >= to; k -= 2, along += 2) {
      const std::ptrdiff_t left = bwd[k - 1];
      std::ptrdiff_t x = std::min(left, below - 1);
      below = left;
      const std::ptrdiff_t y = x - k;
      const bool room = kEnd == End::x ? x > x0 : kEnd == End::y ? y > y0 : true;
      if (room && a[x - 1] == along[x - 1]) [[unlikely]] {
        x = backward_snake(x, y, kEnd == End::x ? x - x0 : kEnd == End::y ? y - y0 : std::min(x - x0, y - y0));
        if constexpr (kEnd == End::none) behind = {std::min(behind.x, x), std::min(behind.y, x - k)};
      }
      bwd[k] = static_cast<Index>(x);
      if constexpr (kMeet) {
        if (x <= fwd[k]) return k;
      }
    }
    return k;
  }

  // The rest of a snake whose first token is equal, `room` tokens at most.
  [[gnu::noinline]] std::ptrdiff_t forward_snake(std::ptrdiff_t x, std::ptrdiff_t y, std::ptrdiff_t room) const {
    return x + 1 + Snake::forward(a_ + x + 1, b_ + y + 1, room - 1);
  }
  [[gnu::noinline]] std::ptrdiff_t backward_snake(std::ptrdiff_t x, std::ptrdiff_t y, std::ptrdiff_t room) const {
    return x - 1 - Snake::backward(a_ + x - 1, b_ + y - 1, room - 1);
  }

  Tokens<Token> a_tokens_;
  Tokens<Token> b_tokens_;
  const Token* a_;
  const Token* b_;
  ChangeMarks& marks_;
  Index offset_;
  std::unique_ptr<Index[]> fwd_store_;
  std::unique_ptr<Index[]> bwd_store_;
  std::vector<KeptPair> kept_;
};

// `make_a()` and `make_b()` give the two sides' Tokens.
template <typename Token, typename MakeA, typename MakeB>
void run(std::size_t n, std::size_t m, MakeA make_a, MakeB make_b, ChangeMarks& marks) {
  auto with = [&]<typename Index>(Index) {
    Comparer<Token, Index> comparer(make_a(), n, make_b(), m, marks);
    comparer.compare(0, static_cast<Index>(n), 0, static_cast<Index>(m), 0, {}, {});
  };
  // 32-bit diagonals halve the memory the search walks through.
  if (n + m < std::size_t{std::numeric_limits<std::int32_t>::max()} / 2) {
    with(std::int32_t{});
  } else {
    with(std::ptrdiff_t{});
  }
}

template <typename Token>
void run_copied(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, ChangeMarks& marks) {
  run<Token>(
      a.size(), b.size(), [&] { return Tokens<Token>(a, 0); },
      [&] { return Tokens<Token>(b, Comparer<Token, std::ptrdiff_t>::front_for(a.size())); }, marks);
}

ChangeMarks unchanged(std::size_t n, std::size_t m) {
  ChangeMarks marks;
  marks.old_changed.assign(n, 0);
  marks.new_changed.assign(m, 0);
  return marks;
}

}  // namespace

NarrowTokens::NarrowTokens(std::size_t capacity, std::size_t front)
    : store_(new std::uint16_t[front + capacity + 2 * kPad]), data_(store_.get() + front + kPad), front_(front) {
  std::fill_n(data_ - kPad, kPad, std::uint16_t{0});
}

void NarrowTokens::set_size(std::size_t size) {
  size_ = size;
  std::fill_n(data_ + size, kPad, std::uint16_t{0});
}

ChangeMarks myers_marks(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  ChangeMarks marks = unchanged(a.size(), b.size());
  // Narrow tokens put more of them in each word a snake compares.
  std::uint32_t largest = 0;
  for (const std::uint32_t t : a) largest = std::max(largest, t);
  for (const std::uint32_t t : b) largest = std::max(largest, t);
  if (largest <= std::numeric_limits<std::uint16_t>::max()) {
    run_copied<std::uint16_t>(a, b, marks);
  } else {
    run_copied<std::uint32_t>(a, b, marks);
  }
  return marks;
}

ChangeMarks myers_marks(const NarrowTokens& a, const NarrowTokens& b) {
  using Token = std::uint16_t;
  ChangeMarks marks = unchanged(a.size(), b.size());
  const std::size_t front = Comparer<Token, std::ptrdiff_t>::front_for(a.size());
  run<Token>(
      a.size(), b.size(), [&] { return Tokens<Token>(a); },
      [&] {
        if (b.front() >= front) return Tokens<Token>(b);
        // Too little room before b's tokens: a copy that has it.
        const std::vector<std::uint32_t> wide(b.data(), b.data() + b.size());
        return Tokens<Token>(wide, front);
      },
      marks);
  return marks;
}

}  // namespace zazuv::diff
