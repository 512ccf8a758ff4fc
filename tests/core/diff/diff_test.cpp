#include "core/diff/diff.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/diff/myers.hpp"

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

}  // namespace
}  // namespace zazuv
