/*
 * Follows a thesaurus from guessed word forms, through building a pack out of JSON, to ranked
 * lookups and reading the pack from a zip archive. The candidate functions propose base forms of
 * an inflected word, and lookup finds "run" for "running" in the same way. build checks the JSON
 * and folds the index keys; load does this for the thesaurus.json member of an archive. The lookup
 * tests each build a new Thesaurus from one fixture, whose index numbers are positions in its
 * synset list.
 */
#include "core/thesaurus/thesaurus.hpp"

#include <gtest/gtest.h>

#include "support/zip_build.hpp"

namespace zazuv::thesaurus {
namespace {

using V = std::vector<std::string>;

// Order is part of the result. For "running" the ending is dropped ("runn"), then an "e" is added
// ("runne"), then the double letter is undone ("run"). An empty list means the word has no form to
// try: "glass" must not lose its last "s".
TEST(WordForms, EnglishCandidatesInOrder) {
  struct Case {
    const char* word;
    V want;
  } cases[] = {
      {"ran", {"run"}},
      {"stories", {"story", "stori", "storie"}},
      {"wolves", {"wolf", "wolfe", "wolv", "wolve"}},
      {"running", {"runn", "runne", "run"}},
      {"happily", {"happy", "happi", "happie"}},
      {"writer's", {"writer'", "writer"}},
      {"glass", {}},
      {"glasses", {"glass", "glasse"}},
      {"fly", {}},
      {"only", {}},
      {"don't", {"do"}},
      {"seeing", {"see", "seee"}},  // no undoubling of a vowel pair
  };
  for (const auto& c : cases) EXPECT_EQ(english_candidates(c.word), c.want) << c.word;
}

TEST(WordForms, IndonesianCandidates) {
  // Compares only the beginning of the list, so further candidates may follow. The size test keeps
  // std::equal from reading past a shorter list.
  auto starts = [](const V& got, const V& head) {
    return got.size() >= head.size() && std::equal(head.begin(), head.end(), got.begin());
  };
  struct Case {
    const char* word;
    V head;  // the first candidates, in order
  } cases[] = {
      {"bukunya", {"buku"}},
      {"makanlah", {"makan"}},
      {"berlari-lari", {"berlari", "lari"}},
      {"menulis", {"ulis", "tulis", "nulis"}},
      {"memukul", {"ukul", "pukul", "mukul"}},
      {"menyapu", {"sapu"}},
      {"pengirim", {"irim", "kirim"}},
      {"dimakannya", {"dimakan", "dima", "dimak", "makannya", "makan", "mak"}},
  };
  for (const auto& c : cases) {
    auto got = indonesian_candidates(c.word);
    EXPECT_TRUE(starts(got, c.head)) << c.word << ": " << ::testing::PrintToString(got);
    // Nothing shorter than three bytes is offered. In "dimakannya", taking "kan" off "makan" would
    // leave "ma", which is too short, while taking off "an" leaves "mak".
    for (const auto& g : got) EXPECT_GE(g.size(), 3u) << c.word << " gave " << g;
  }
}

// A synset lists part of speech, words, gloss, antonyms, related synsets, register and nuance; the
// entries after the gloss may be missing or null. The index holds deliberate trouble: 99 points
// past the nine synsets, 4 is an empty one, and "bank" and "Bank" differ only in case.
constexpr std::string_view kFixture = R"({"v": 1,
  "s": [
    ["a", ["happy", "glad", "cheerful"], "feeling joy", ["sad", "Sad"], [2]],
    ["a", ["happy", "felicitous"], "feeling joy"],
    ["a", ["content", "pleased"], "satisfied", [], [], null, null],
    ["a", ["blissful"], "in great joy", [], [], "sastra", " poetic "],
    ["n", [], "", [], []],
    ["v", ["run", "sprint"], "move fast"],
    ["n", ["bank"], "river side"],
    ["n", ["Bank", "lender"], "money house"],
    ["a", ["happy"], "", ["unhappy"]]
  ],
  "i": {"happy": [0, 1, 2, 3, 4, 8, 99], "run": [5], "bank": [6], "Bank": [7, 6]}})";

Thesaurus fixture() {
  auto t = build(kFixture);
  EXPECT_TRUE(t.has_value()) << t.error().message();
  return std::move(*t);
}

TEST(Thesaurus, LookupRanksDedupesAndKeepsTheQuery) {
  auto t = fixture();
  auto r = lookup(t, "  Happy ", "en");
  // The query is trimmed but keeps the user's capitals, while the lemma is the folded key that was
  // found.
  EXPECT_EQ(r.query, "Happy");
  EXPECT_EQ(r.lemma, "happy");
  EXPECT_TRUE(r.installed);
  EXPECT_EQ(r.lang, "en");
  // Seven numbers are indexed for "happy". 99 is out of range, 4 is empty and 1 repeats the gloss
  // of 0, which leaves 0, 2, 3 and 8.
  ASSERT_EQ(r.senses.size(), 4u);
  // The marked synset with synonyms ranks first; the second "feeling joy"
  // synset is folded into the first; the empty gloss-less one is dropped.
  EXPECT_EQ(r.senses[0].gloss, "in great joy");
  EXPECT_EQ(r.senses[0].register_, "sastra");
  EXPECT_EQ(r.senses[0].nuance, "poetic");
  EXPECT_EQ(r.senses[1].gloss, "feeling joy");
  // The folded synset's own word "felicitous" isn't carried over: the duplicate is dropped, not
  // merged.
  EXPECT_EQ(r.senses[1].synonyms, (V{"glad", "cheerful"}));
  // "sad" and "Sad" count as one word, and the first spelling stays.
  EXPECT_EQ(r.senses[1].antonyms, (V{"sad"}));
  // The related number 2 is resolved to the words of that synset.
  EXPECT_EQ(r.senses[1].related, (V{"content", "pleased"}));
  EXPECT_EQ(r.senses[2].gloss, "satisfied");
  // No synonyms once the lemma is left out: ranked after those with some.
  EXPECT_EQ(r.senses[3].gloss, "");
  EXPECT_TRUE(r.senses[3].synonyms.empty());
  EXPECT_EQ(r.senses[3].antonyms, (V{"unhappy"}));
  for (const auto& s : r.senses)
    for (const auto& w : s.synonyms) EXPECT_NE(w, "happy");
}

TEST(Thesaurus, LookupThroughWordFormsAndLimits) {
  auto t = fixture();
  auto r = lookup(t, "running", "en");
  EXPECT_EQ(r.lemma, "run");
  ASSERT_EQ(r.senses.size(), 1u);
  EXPECT_EQ(r.senses[0].pos, "v");
  EXPECT_EQ(r.senses[0].synonyms, (V{"sprint"}));

  EXPECT_EQ(lookup(t, "ran", "en").lemma, "run");
  auto none = lookup(t, "Zebra", "en");
  EXPECT_EQ(none.query, "Zebra");
  EXPECT_EQ(none.lemma, std::nullopt);
  EXPECT_TRUE(none.senses.empty());

  // An overlong query is cut to 128 characters, not refused.
  std::string long_word(200, 'a');
  auto cut = lookup(t, long_word, "en");
  EXPECT_EQ(cut.query, std::string(128, 'a'));
  EXPECT_TRUE(cut.senses.empty());
}

TEST(Thesaurus, WordsThatFoldTogetherKeepBothSenses) {
  auto t = fixture();
  ASSERT_TRUE(t.index.contains("bank"));
  // Both spellings share the folded key. [6] and [7, 6] merge into 6 and 7, with the repeated 6
  // kept once.
  EXPECT_EQ(t.index.at("bank"), (std::vector<std::uint32_t>{6, 7}));
  auto r = lookup(t, "bank", "en");
  ASSERT_EQ(r.senses.size(), 2u);
  // The sense with a synonym ranks before the one that has none.
  EXPECT_EQ(r.senses[0].gloss, "money house");
  EXPECT_EQ(r.senses[0].synonyms, (V{"lender"}));
  EXPECT_EQ(r.senses[1].gloss, "river side");
}

// The messages separate three kinds of trouble: JSON of the wrong shape, including a repeated key;
// a version or an empty part that isn't supported; and contents that don't hold up. In the fifth
// case the only reference is 5 with a single synset, so no indexed word remains.
TEST(Thesaurus, BuildRefusals) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"v": 3, "s": [["n", ["a"], "g"]], "i": {"a": [0]}})", "unsupported or empty thesaurus pack format"},
      {R"({"v": 1, "s": [], "i": {"a": [0]}})", "unsupported or empty thesaurus pack format"},
      {R"({"v": 1, "s": [["n", ["a"], "g"]], "i": {}})", "unsupported or empty thesaurus pack format"},
      {R"({"v": 1, "s": [["n", ["a"], "g", [], [], "kuno"]], "i": {"a": [0]}})", "unknown thesaurus register"},
      {R"({"v": 1, "s": [["n", ["a"], "g"]], "i": {"a": [5]}})", "thesaurus pack has no indexed words"},
      {R"({"v": 1, "s": [["n", ["a"]]], "i": {"a": [0]}})", "thesaurus pack JSON could not be parsed"},
      {R"({"v": 1, "v": 1, "s": [["n", ["a"], "g"]], "i": {"a": [0]}})", "thesaurus pack JSON could not be parsed"},
      {R"({"v": -1, "s": [["n", ["a"], "g"]], "i": {"a": [0]}})", "thesaurus pack JSON could not be parsed"},
      {R"({"v": 1, "s": [["n", "a", "g"]], "i": {"a": [0]}})", "thesaurus pack JSON could not be parsed"},
      {R"({"v": 1, "s": [["n", ["a"], "g"]]})", "thesaurus pack JSON could not be parsed"},
      {"not json", "thesaurus pack JSON could not be parsed"},
  };
  for (const auto& c : cases) {
    auto r = build(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error(), CoreError::Invalid(c.message)) << c.json;
  }
  EXPECT_TRUE(build(R"([2, [["x", ["a"], ""]], {"A": [0]}])").has_value());  // the positional form
}

TEST(Thesaurus, ArchiveReading) {
  auto zip = zazuv::testing::make_zip({{"thesaurus.json", std::string(kFixture)}, {"other.txt", "x"}});
  auto t = load(zip);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  // The empty synset still counts, since dropping it would shift the positions the index refers
  // to.
  EXPECT_EQ((*t)->synsets.size(), 9u);
  // The member's name must match in case too.
  EXPECT_EQ(load(zazuv::testing::make_zip({{"Thesaurus.json", "{}"}})).error(),
            CoreError::Invalid("thesaurus pack is missing thesaurus.json"));
  EXPECT_EQ(load("PK\x03\x04 not really").error(), CoreError::Invalid("invalid thesaurus pack archive"));
  // A damaged member: its bytes changed after the archive was written.
  std::string damaged = zip;
  auto at = damaged.find("feeling");
  if (at == std::string::npos) at = damaged.size() / 3;  // deflated: hit the data somewhere
  // XOR with a value other than zero is sure to change the byte. If the member is stored plain,
  // the "f" of "feeling" turns into "3", which is still good JSON, so the refusal has to come from
  // the archive's own check.
  damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
  EXPECT_FALSE(load(damaged).has_value());
}

}  // namespace
}  // namespace zazuv::thesaurus
