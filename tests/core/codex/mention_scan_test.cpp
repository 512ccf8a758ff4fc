/*
 * Tests counting codex names in one document body and comparing two such counts. Matchers are
 * built straight from id and title pairs, so no project or store is involved.
 */
#include "core/codex/mention_scan.hpp"

#include <gtest/gtest.h>

namespace zazuv::codex {
namespace {

CodexMatcher matcher_of(std::vector<std::pair<std::string, std::string>> titles) {
  std::vector<CodexEntry> entries;
  for (auto& [id, title] : titles) {
    CodexEntry e;
    e.id = id;
    e.title = title;
    entries.push_back(std::move(e));
  }
  return matcher::build(matcher::patterns_from_entries(entries));
}

TEST(ScanDocMentions, CountsEachEntryAndPlacesItsFirstMatchInUtf16Units) {
  const CodexMatcher m = matcher_of({{"ann", "Ann"}, {"bob", "Bob"}});
  // The emoji takes two UTF-16 units, é one.
  const MentionMap found = scan_doc_mentions(m, "\U0001F600 caf\u00E9 Bob, Ann and Ann, Bob. Ann");
  ASSERT_EQ(found.size(), 2u);
  // Two units for the emoji, one space, four for the word and another space put Bob at 8. A comma
  // and a space after 11 put Ann at 13.
  EXPECT_EQ(found.at("bob"), (MentionStat{2, 8, 11}));
  EXPECT_EQ(found.at("ann"), (MentionStat{3, 13, 16}));
}

TEST(ScanDocMentions, NamesInsideCriticMarksDoNotCountAndLaterOffsetsStay) {
  const CodexMatcher m = matcher_of({{"ann", "Ann"}, {"bob", "Bob"}});
  const std::string body = "{--Ann \U0001F600--} {>>Bob<<} Ann";
  const MentionMap found = scan_doc_mentions(m, body);
  ASSERT_EQ(found.size(), 1u);
  // The offset counts the original text, marks included: 7 units before the emoji, 2 for it and 14
  // after it make 23, so Ann is at 23 to 26. Had the marks been cut out before scanning, the place
  // would be too low.
  const std::size_t at = std::string_view("{--Ann ").size() + 2 + std::string_view("--} {>>Bob<<} ").size();
  EXPECT_EQ(found.at("ann"), (MentionStat{1, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + 3)}));
}

TEST(ScanDocMentions, EmptyMatcherOrBody) {
  EXPECT_TRUE(scan_doc_mentions(matcher_of({}), "Ann").empty());
  EXPECT_TRUE(scan_doc_mentions(matcher_of({{"ann", "Ann"}}), "").empty());
}

TEST(DiffDocMentions, OnlyAppearingVanishingOrRecountedEntriesChange) {
  const MentionMap before{{"a", {3, 0, 3}}, {"b", {1, 5, 8}}, {"c", {2, 9, 12}}};
  // Against the map before, a has only moved, b is gone, c fell from two to one and d is new.
  const MentionMap after{{"a", {3, 40, 43}}, {"c", {1, 9, 12}}, {"d", {1, 0, 2}}};
  // The id already in the set must survive: the diff adds to it and does not clear it, so changes
  // from several documents can be gathered in one set.
  std::set<std::string> changed{"z"};
  diff_doc_mentions(before, after, changed);
  EXPECT_EQ(changed, (std::set<std::string>{"b", "c", "d", "z"}));
  std::set<std::string> none;
  diff_doc_mentions(before, before, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace zazuv::codex
