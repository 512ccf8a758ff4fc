#include "core/ai/search_tokens.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zazuv::memory
