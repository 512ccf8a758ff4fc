#include "core/diff/diff.hpp"

#include <algorithm>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/diff/myers.hpp"
#include "core/text/char_class.hpp"

namespace zazuv {
namespace {

using diff::diff_ops;
using diff::diff_with_counts;
using diff::tokenize;
constexpr auto kWord = DiffGranularity::word;
constexpr auto kChar = DiffGranularity::char_;
constexpr auto E = DiffOpKind::equal;
constexpr auto I = DiffOpKind::insert;
constexpr auto D = DiffOpKind::delete_;

std::string rebuild(const std::vector<DiffOp>& ops, DiffOpKind skipped) {
  std::string out;
  for (const DiffOp& op : ops) {
    if (op.kind != skipped) out += op.text;
  }
  return out;
}

// Both texts come back from the operations, and no two equal runs touch.
void expect_rebuilds(const std::vector<DiffOp>& ops, std::string_view old_text, std::string_view new_text) {
  EXPECT_EQ(rebuild(ops, I), old_text);
  EXPECT_EQ(rebuild(ops, D), new_text);
  for (std::size_t k = 1; k < ops.size(); ++k) {
    EXPECT_FALSE(ops[k].kind == E && ops[k - 1].kind == E);
    EXPECT_FALSE(ops[k].text.empty());
  }
}

TEST(Diff, EqualAndEmptyTexts) {
  EXPECT_TRUE(diff_ops("", "", kWord).empty());
  EXPECT_TRUE(diff_ops("", "", kChar).empty());
  const Diff same = diff_with_counts("One two.\nThree", "One two.\nThree", kWord);
  EXPECT_EQ(same.ops, (std::vector<DiffOp>{{E, "One two.\nThree"}}));
  EXPECT_EQ(same.inserted, Counts{});
  EXPECT_EQ(same.deleted, Counts{});
  EXPECT_EQ(diff_ops("", "new text", kWord), (std::vector<DiffOp>{{I, "new text"}}));
  EXPECT_EQ(diff_ops("old text", "", kChar), (std::vector<DiffOp>{{D, "old text"}}));
}

struct Case {
  const char* old_text;
  const char* new_text;
  DiffGranularity granularity;
  std::vector<DiffOp> ops;
};

TEST(Diff, SmallDiffsGiveTheirExactOperations) {
  const std::vector<Case> cases = {
      // the blank between the two changed words folds into the change
      {"the quick brown fox", "the slow red fox", kWord,
       {{E, "the "}, {D, "quick brown"}, {I, "slow red"}, {E, " fox"}}},
      // a word removed from a row of repeats goes from the last place
      {"a b b c", "a b c", kWord, {{E, "a b "}, {D, "b "}, {E, "c"}}},
      {"a b c", "a b b c", kWord, {{E, "a b "}, {I, "b "}, {E, "c"}}},
      {"colour", "color", kChar, {{E, "colo"}, {D, "u"}, {E, "r"}}},
      {"don't", "dont", kWord, {{D, "don't"}, {I, "dont"}}},
      {"well-known", "well known", kWord, {{D, "well-known"}, {I, "well known"}}},
      // "end-" does not join across the hyphen: only the dash goes
      {"the end-", "the end", kWord, {{E, "the end"}, {D, "-"}}},
      {"one\r\ntwo", "one\ntwo", kChar, {{E, "one"}, {D, "\r\n"}, {I, "\n"}, {E, "two"}}},
      // an accented e is one token: the combining mark never stands alone
      {"cafe\u0301", "cafe", kChar, {{E, "caf"}, {D, "e\u0301"}, {I, "e"}}},
      // CJK characters are tokens of their own at word granularity
      {"\u6F22\u5B57\u304B", "\u6F22\u5B57", kWord, {{E, "\u6F22\u5B57"}, {D, "\u304B"}}},
      {"x", "y", kWord, {{D, "x"}, {I, "y"}}},
      // blanks at either end stay equal
      {" a ", " b ", kWord, {{E, " "}, {D, "a"}, {I, "b"}, {E, " "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_text) + " -> " + c.new_text);
    const auto ops = diff_ops(c.old_text, c.new_text, c.granularity);
    EXPECT_EQ(ops, c.ops);
    expect_rebuilds(ops, c.old_text, c.new_text);
  }
}

TEST(Diff, CountsTheInsertedAndDeletedText) {
  const Diff d = diff_with_counts("the quick brown fox", "the slow red fox", kWord);
  EXPECT_EQ(d.deleted, (Counts{2, 10}));
  EXPECT_EQ(d.inserted, (Counts{2, 7}));
  // Each run is counted as a document of its own: emphasis syntax inside it
  // adds no characters.
  const Diff em = diff_with_counts("a word", "a *very* word", kWord);
  EXPECT_EQ(em.inserted, (Counts{1, 4}));
  EXPECT_EQ(em.deleted, Counts{});
}

TEST(Diff, TokensJoinBackToTheText) {
  const std::string text = "Ünïcode \u00e9t\u00e9 l'\u00e9t\u00e9 it\u2019s 'quoted' end- \U0001F600\u200D\U0001F600\r\n\tx";
  for (const auto g : {kWord, kChar}) {
    std::string joined;
    for (const auto t : tokenize(text, g)) joined += t;
    EXPECT_EQ(joined, text);
  }
  const auto words = tokenize("it\u2019s 'quoted'", kWord);
  EXPECT_EQ(words, (std::vector<std::string_view>{"it\u2019s", " ", "'", "quoted", "'"}));
  // the emoji sequence with a zero-width joiner is one cluster
  EXPECT_EQ(tokenize("\U0001F600\u200D\U0001F600", kChar).size(), 1u);
}

// Word tokens by the rules read most plainly: a run of blanks; a word
// character and every word character after it, joined across one joiner
// that has word characters on both sides; any other character alone.
std::vector<std::string_view> plain_word_tokens(std::string_view text) {
  auto cp_at = [&](std::size_t i) { return text::decode_at(text, i); };
  auto is_joiner = [](char32_t c) { return c == U'\'' || c == U'-' || c == U'\u2019'; };
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const text::Decoded first = cp_at(i);
    i += first.len;
    if (text::is_white_space(first.cp)) {
      while (i < text.size() && text::is_white_space(cp_at(i).cp)) i += cp_at(i).len;
    } else if (diff::is_word_char(first.cp)) {
      while (i < text.size()) {
        const text::Decoded next = cp_at(i);
        if (diff::is_word_char(next.cp)) {
          i += next.len;
        } else if (is_joiner(next.cp) && i + next.len < text.size() && diff::is_word_char(cp_at(i + next.len).cp)) {
          i += next.len;
        } else {
          break;
        }
      }
    }
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

TEST(Diff, WordTokensFollowThePlainRules) {
  // Every ASCII class and its neighbours, joiners at block edges, and text
  // beyond ASCII next to long ASCII runs.
  static const char* const kPieces[] = {"a", "Z", "0", "9", "@", "[", "`", "{", "_", " ", "\t", "\r\n", "\v", "\f",
                                         "'", "-", "\u2019", "\u00e9", "\u6F22", "\u00a0", "\xff", "\x1f", "\x7f",
                                         "word", "   ", "it's", "a-b", "--", "x'"};
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (auto n = rng() % 40; n-- > 0;) text += kPieces[rng() % std::size(kPieces)];
    SCOPED_TRACE(text);
    ASSERT_EQ(tokenize(text, kWord), plain_word_tokens(text));
  }
}

TEST(Diff, WordCharacters) {
  EXPECT_TRUE(diff::is_word_char(U'a'));
  EXPECT_TRUE(diff::is_word_char(U'7'));
  EXPECT_TRUE(diff::is_word_char(U'\u00e9'));
  EXPECT_TRUE(diff::is_word_char(U'\u0301'));  // combining acute
  EXPECT_TRUE(diff::is_word_char(U'\u0664'));  // Arabic-Indic four
  EXPECT_FALSE(diff::is_word_char(U'\u6F22'));
  EXPECT_FALSE(diff::is_word_char(U'_'));
  EXPECT_FALSE(diff::is_word_char(U'\u2019'));
}

// The minimal edit distance by dynamic programming, for small inputs.
std::size_t edit_distance(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::vector<std::vector<std::size_t>> lcs(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      lcs[i][j] = a[i - 1] == b[j - 1] ? lcs[i - 1][j - 1] + 1 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    }
  }
  return a.size() + b.size() - 2 * lcs[a.size()][b.size()];
}

TEST(Myers, GivesAShortestScript) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint32_t> a(rng() % 30), b(rng() % 30);
    const std::uint32_t alphabet = 1 + rng() % 4;
    for (auto& x : a) x = rng() % alphabet;
    for (auto& x : b) x = rng() % alphabet;
    const diff::ChangeMarks marks = diff::myers_marks(a, b);
    std::vector<std::uint32_t> kept_a, kept_b;
    std::size_t changes = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (marks.old_changed[i] != 0) ++changes; else kept_a.push_back(a[i]);
    }
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (marks.new_changed[j] != 0) ++changes; else kept_b.push_back(b[j]);
    }
    ASSERT_EQ(kept_a, kept_b) << "round " << round;
    ASSERT_EQ(changes, edit_distance(a, b)) << "round " << round;
  }
}

// The search in its plainest form, one token and one diagonal at a time.
// The fast one must take every decision it takes, so both must mark the
// same tokens, not just as many.
class PlainMyers {
 public:
  PlainMyers(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
      : a_(a), b_(b), offset_(static_cast<long>(b.size()) + 1), fwd_(a.size() + b.size() + 3), bwd_(fwd_.size()) {
    marks_.old_changed.assign(a.size(), 0);
    marks_.new_changed.assign(b.size(), 0);
    compare(0, static_cast<long>(a.size()), 0, static_cast<long>(b.size()));
  }
  const diff::ChangeMarks& marks() const { return marks_; }

 private:
  void compare(long x0, long x1, long y0, long y1) {
    while (x0 < x1 && y0 < y1 && a_[x0] == b_[y0]) ++x0, ++y0;
    while (x0 < x1 && y0 < y1 && a_[x1 - 1] == b_[y1 - 1]) --x1, --y1;
    if (x0 == x1 || y0 == y1) {
      for (long y = y0; y < y1; ++y) marks_.new_changed[y] = 1;
      for (long x = x0; x < x1; ++x) marks_.old_changed[x] = 1;
      return;
    }
    const auto [xm, ym] = middle(x0, x1, y0, y1);
    compare(x0, xm, y0, ym);
    compare(xm, x1, ym, y1);
  }

  long& fwd(long k) { return fwd_[k + offset_]; }
  long& bwd(long k) { return bwd_[k + offset_]; }

  std::pair<long, long> middle(long x0, long x1, long y0, long y1) {
    const long kmin = x0 - y1, kmax = x1 - y0, fmid = x0 - y0, bmid = x1 - y1;
    const bool odd = ((fmid - bmid) & 1) != 0;
    long fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    fwd(fmid) = x0;
    bwd(bmid) = x1;
    const long none = std::numeric_limits<long>::max();
    for (;;) {
      if (fmin > kmin) fwd(--fmin - 1) = -1; else ++fmin;
      if (fmax < kmax) fwd(++fmax + 1) = -1; else --fmax;
      for (long k = fmax; k >= fmin; k -= 2) {
        long x = fwd(k - 1) < fwd(k + 1) ? fwd(k + 1) : fwd(k - 1) + 1;
        while (x < x1 && x - k < y1 && a_[x] == b_[x - k]) ++x;
        fwd(k) = x;
        if (odd && bmin <= k && k <= bmax && bwd(k) <= x) return {x, x - k};
      }
      if (bmin > kmin) bwd(--bmin - 1) = none; else ++bmin;
      if (bmax < kmax) bwd(++bmax + 1) = none; else --bmax;
      for (long k = bmax; k >= bmin; k -= 2) {
        long x = bwd(k - 1) < bwd(k + 1) ? bwd(k - 1) : bwd(k + 1) - 1;
        while (x > x0 && x - k > y0 && a_[x - 1] == b_[x - 1 - k]) --x;
        bwd(k) = x;
        if (!odd && fmin <= k && k <= fmax && x <= fwd(k)) return {x, x - k};
      }
    }
  }

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  long offset_;
  std::vector<long> fwd_, bwd_;
  diff::ChangeMarks marks_;
};

void expect_plain_marks(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  const PlainMyers plain(a, b);
  const diff::ChangeMarks fast = diff::myers_marks(a, b);
  ASSERT_EQ(fast.old_changed, plain.marks().old_changed);
  ASSERT_EQ(fast.new_changed, plain.marks().new_changed);
}

// `a` with a few stretches replaced, dropped or repeated.
std::vector<std::uint32_t> edited(std::mt19937& rng, const std::vector<std::uint32_t>& a, std::size_t one_in,
                                  std::uint32_t alphabet, std::uint32_t base) {
  std::vector<std::uint32_t> b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (rng() % one_in != 0) {
      b.push_back(a[i]);
      continue;
    }
    switch (rng() % 3) {
      case 0: for (auto n = rng() % 3; n-- > 0;) b.push_back(base + rng() % alphabet); break;
      case 1: i += rng() % 4; break;
      default: b.insert(b.end(), a.begin() + static_cast<long>(i), a.begin() + static_cast<long>(std::min(a.size(), i + 1 + rng() % 9)));
    }
  }
  return b;
}

TEST(Myers, MarksWhatThePlainSearchMarks) {
  std::mt19937 rng(11);
  // Short pairs from small alphabets: many ties, runs and snakes that end
  // at every offset within a machine word and at the ranges' ends. Tokens
  // above 16 bits take the wide path.
  for (int round = 0; round < 4000; ++round) {
    const std::uint32_t alphabet = 1 + rng() % 6;
    const std::uint32_t base = round % 5 == 4 ? 70000 : 0;
    std::vector<std::uint32_t> a(rng() % 48);
    for (auto& x : a) x = base + rng() % alphabet;
    std::vector<std::uint32_t> b;
    if (rng() % 4 == 0) {
      b.resize(rng() % 48);
      for (auto& x : b) x = base + rng() % alphabet;
    } else {
      b = edited(rng, a, 1 + rng() % 8, alphabet, base);
    }
    SCOPED_TRACE(round);
    expect_plain_marks(a, b);
  }
  // One side a stretch of the other, a little edited: long snakes that run
  // into the ranges' ends while the search goes on.
  for (int round = 0; round < 3000; ++round) {
    const std::uint32_t alphabet = 1 + rng() % 4;
    const std::uint32_t base = round % 5 == 4 ? 70000 : 0;
    std::vector<std::uint32_t> a(1 + rng() % 64);
    for (auto& x : a) x = base + rng() % alphabet;
    const std::size_t from = rng() % a.size();
    const std::size_t size = rng() % (a.size() - from + 1);
    std::vector<std::uint32_t> b(a.begin() + static_cast<long>(from), a.begin() + static_cast<long>(from + size));
    if (rng() % 2 == 0) b = edited(rng, b, 4 + rng() % 8, alphabet, base);
    if (round % 2 == 1) std::swap(a, b);
    SCOPED_TRACE(round);
    expect_plain_marks(a, b);
  }
  // Hundreds of tokens, edited densely: tens of edits, so that the halves
  // and quarters of a search begin from the rounds their parent's search
  // reached, at every depth, in narrow and in wide ranges.
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t alphabet = 1 + rng() % (round % 3 == 0 ? 3 : 40);
    std::vector<std::uint32_t> a(20 + rng() % 500);
    for (auto& x : a) x = rng() % alphabet;
    std::vector<std::uint32_t> b = edited(rng, a, 2 + rng() % 30, alphabet, 0);
    if (round % 2 == 1) std::swap(a, b);
    SCOPED_TRACE(round);
    expect_plain_marks(a, b);
  }
  // Prose-shaped: words between blanks, about one edit in a hundred, and
  // long equal stretches between the edits.
  for (const std::uint32_t vocabulary : {40u, 3000u, 90000u}) {
    std::vector<std::uint32_t> a;
    for (int w = 0; w < 20000; ++w) {
      a.push_back(2 + rng() % vocabulary);
      a.push_back(rng() % 12 == 0 ? 1 : 0);
    }
    SCOPED_TRACE(vocabulary);
    expect_plain_marks(a, edited(rng, a, 100, vocabulary, 0));
  }
}

// The in-place entry point marks what the copying one marks, with room
// before b's tokens for the search and without it.
TEST(Myers, NarrowTokensMarkWhatTheCopiesMark) {
  std::mt19937 rng(13);
  auto narrow = [](const std::vector<std::uint32_t>& ids, std::size_t front) {
    diff::NarrowTokens t(ids.size(), front);
    std::copy(ids.begin(), ids.end(), t.data());
    t.set_size(ids.size());
    return t;
  };
  for (int round = 0; round < 500; ++round) {
    const std::uint32_t alphabet = 1 + rng() % 20;
    std::vector<std::uint32_t> a(rng() % 200);
    for (auto& x : a) x = rng() % alphabet;
    const std::vector<std::uint32_t> b = edited(rng, a, 2 + rng() % 10, alphabet, 0);
    SCOPED_TRACE(round);
    const diff::ChangeMarks copied = diff::myers_marks(a, b);
    for (const std::size_t front : {a.size() + 2, std::size_t{0}}) {
      const diff::ChangeMarks in_place = diff::myers_marks(narrow(a, 0), narrow(b, front));
      ASSERT_EQ(in_place.old_changed, copied.old_changed);
      ASSERT_EQ(in_place.new_changed, copied.new_changed);
    }
  }
}

std::string random_words(std::mt19937& rng, std::size_t count) {
  static const char* const kWords[] = {"the", "a", "night", "sea", "don't", "é", "\u6F22", "—", ",", "light"};
  static const char* const kGaps[] = {" ", " ", " ", "\n", "  ", "\r\n"};
  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    out += kWords[rng() % 10];
    out += kGaps[rng() % 6];
  }
  return out;
}

TEST(Diff, LargeRandomPairRebuildsBothTexts) {
  std::mt19937 rng(42);
  const std::string old_text = random_words(rng, 20000);
  // Edit about one token in fifty: replace, insert or drop a stretch.
  std::string new_text;
  for (std::size_t i = 0; i < old_text.size();) {
    const std::size_t run = 1 + rng() % 300;
    const std::size_t take = std::min(run, old_text.size() - i);
    new_text.append(old_text, i, take);
    i += take;
    switch (rng() % 3) {
      case 0: new_text += random_words(rng, 1 + rng() % 3); break;
      case 1: i += std::min<std::size_t>(rng() % 20, old_text.size() - i); break;
      default: break;
    }
  }
  for (const auto g : {kWord, kChar}) {
    const Diff d = diff_with_counts(old_text, new_text, g);
    expect_rebuilds(d.ops, old_text, new_text);
    EXPECT_GT(d.ops.size(), 10u);
  }
}

// More distinct tokens than 16-bit numbers hold, reached in the old text or
// only in the new one: the texts are numbered again in 32 bits.
TEST(Diff, MoreDistinctTokensThanSixteenBits) {
  auto words = [](const char* stem, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) out += (k == 0 ? "" : " ") + std::string(stem) + std::to_string(k);
    return out;
  };
  const std::string many = words("w", 70000);
  const std::size_t at = many.find(" w35000 ") + 1;
  std::string replaced = many;
  replaced.replace(at, 6, "x");
  EXPECT_EQ(diff_ops(many, replaced, kWord),
            (std::vector<DiffOp>{{E, many.substr(0, at)}, {D, "w35000"}, {I, "x"}, {E, many.substr(at + 6)}}));
  const std::string fewer = words("w", 60000);
  const std::string more = fewer + " " + words("n", 10000);
  EXPECT_EQ(diff_ops(fewer, more, kWord), (std::vector<DiffOp>{{E, fewer}, {I, more.substr(fewer.size())}}));
}

}  // namespace
}  // namespace zazuv
