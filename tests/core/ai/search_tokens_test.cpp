#include "core/ai/search_tokens.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zazuv::memory {
namespace {

using Tokens = std::vector<std::string>;

TEST(SearchTokens, CasesNormalisationAndSeparators) {
  EXPECT_EQ(search_tokens("The STORM, the storm!"), (Tokens{"the", "storm", "the", "storm"}));
  // Precomposed and decomposed accents give the same term.
  EXPECT_EQ(search_tokens("Caf\xc3\xa9"), search_tokens("Cafe\xcc\x81"));
  EXPECT_EQ(search_tokens("Caf\xc3\xa9"), Tokens{"caf\xc3\xa9"});
  EXPECT_EQ(search_tokens("x2 9th"), (Tokens{"x2", "9th"}));
  EXPECT_TRUE(search_tokens("... -- !!").empty());
  EXPECT_TRUE(search_tokens("").empty());
  // Full lower-casing: the capital sharp s and dotted capital I.
  EXPECT_EQ(search_tokens("\xc3\x84RGER"), Tokens{"\xc3\xa4rger"});
}

TEST(SearchTokens, CjkCharactersAreTokensByThemselves) {
  // Two kanji and three katakana: five terms.
  EXPECT_EQ(search_tokens("\xe6\x97\xa5\xe6\x9c\xac\xe3\x82\xab\xe3\x82\xbf\xe3\x82\xab").size(), 5u);
  // Hangul syllables split a Latin run.
  EXPECT_EQ(search_tokens("ab\xea\xb0\x80" "cd"), (Tokens{"ab", "\xea\xb0\x80", "cd"}));
}

TEST(SearchTokens, BrokenUtf8DoesNotStopTheText) {
  EXPECT_EQ(search_tokens("bell\xff tower \xc3\xa9t\xc3\xa9"),
            (Tokens{"bell", "tower", "\xc3\xa9t\xc3\xa9"}));
}

// ASCII runs are cut apart from the rest at ASCII white space, and pieces
// of simple characters go through a table; the tokens must be those of the
// whole text read through ICU at once.
TEST(SearchTokens, CuttingAtSpacesGivesTheTokensOfTheWholeText) {
  const std::string_view pieces[] = {
      "a", "Z", "9", "Io", " ", "\n", "\r\n", "\t", ".", "'", "-",
      "\xc3\xa9",              // precomposed e acute
      "e\xcc\x81",             // e and a combining acute: composes
      "\xcc\x81",              // a combining acute on its own
      "\xce\xa3", "\xcf\x82", // capital sigma (final or not by context), final sigma
      "\xc4\xb0",              // dotted capital I: two characters lower-cased
      "\xe1\xba\x9e", "\xc3\x9f", "\xef\xac\x81",  // capital sharp s, sharp s, fi ligature
      "\xe6\x97\xa5", "\xea\xb0\x80",              // a kanji, a Hangul syllable
      "\xe1\x84\x80", "\xe1\x85\xa1",              // Hangul jamo L and V: compose
      "\xc2\xa0", "\xe2\x80\xa8",                   // no-break space, line separator
      "\xff", "\xe2\x82", "\x80", "\xed\xa0\x80",  // not UTF-8, a surrogate
      "\xf0\x9f\x98\x80", "\xd0\x96", "\xd7\x90",  // an emoji, Cyrillic, Hebrew
      "\xe2\x85\xa0", "\xe2\x91\xa0", "\xd9\xa3",  // Roman numeral one, circled one, Arabic three
      "\xd6\x91", "\xd6\xb0",  // Hebrew marks of classes 220 and 10: put in order
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Now and then long enough for whole blocks of ASCII.
    const int n = static_cast<int>(round % 10 == 0 ? rng() % 300 : rng() % 24);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    Tokens whole;
    detail::icu_tokens(
        text, [](void* out, std::string_view t) { static_cast<Tokens*>(out)->emplace_back(t); }, &whole);
    ASSERT_EQ(search_tokens(text), whole) << ::testing::PrintToString(text);
  }
}

TEST(SearchTokens, BlocksOfAsciiGiveTheSameBitsOnEveryPath) {
  std::mt19937 rng(11);
  char in[64];
  for (int round = 0; round < 2000; ++round) {
    for (char& c : in) c = static_cast<char>(rng() % 128);
    char portable[64], fast[64];
    const std::uint64_t bits = detail::token_bits_portable(in, 64, portable);
    ASSERT_EQ(detail::token_bits(in, 64, fast), bits);
    ASSERT_EQ(std::string_view(fast, 64), std::string_view(portable, 64));
  }
}

}  // namespace
}  // namespace zazuv::memory
