/*
 * Checks that a thesaurus opened from its derived index file answers just as the pack held in
 * memory does. The pack is built from JSON, derive_index turns it into bytes tied to a digest, and
 * open_index accepts those bytes only with the same digest. Both forms then go through lookup and
 * the results are compared whole. The second test alters the bytes, the length or the digest and
 * expects one and the same error.
 */
#include "core/thesaurus/thesaurus_index.hpp"

#include <gtest/gtest.h>

namespace zazuv::thesaurus {
namespace {

// Words that fold together, inflections, a register and a nuance, senses
// folded by gloss, an index entry past the synsets and a related index past
// them, and a word that is not there.
constexpr std::string_view kPack = R"({"v": 2, "s": [
    ["a", ["glad", "cheerful"], "feeling joy", ["sad"], [1, 50]],
    ["a", ["happy", "felicitous"], "feeling joy"],
    ["a", ["content", "pleased"], "satisfied", [], [], null, null],
    ["a", ["blissful"], "in great joy", [], [], "sastra", " poetic "],
    ["n", [], "", [], []],
    ["v", ["run", "sprint"], "move fast"],
    ["n", ["bank"], "river side"],
    ["n", ["Bank", "lender"], "money house"],
    ["a", ["happy"], "", ["unhappy"]],
    ["r", ["sangat", "Amat"], "", [], [2], "percakapan"]
  ],
  "i": {"happy": [0, 1, 2, 3, 4, 8, 99], "run": [5], "bank": [6], "Bank": [7, 6], "sangat": [9], "rumah": []}})";
// The tests pass this value in and don't compute it from kPack. What matters is that deriving and
// opening use the same one.
constexpr std::string_view kDigest = "3f0c8e3a1b2d4c5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6";

Thesaurus loaded() {
  auto t = build(kPack);
  EXPECT_TRUE(t.has_value()) << t.error().message();
  return std::move(*t);
}

// The words cover trimming and case ("  Happy "), inflections that lead to "run", and misses.
// "rumah" has an index entry with an empty list, "Zebra" has none and "" is no word at all; the
// two forms must agree on these as well.
TEST(ThesaurusIndex, AnswersAsTheLoadedPackDoes) {
  const Thesaurus t = loaded();
  const std::string file = derive_index(t, kDigest);
  auto indexed = open_index(file, kDigest);
  ASSERT_TRUE(indexed.has_value()) << indexed.error().message();
  EXPECT_EQ(indexed->synset_count(), t.synsets.size());
  const struct {
    const char* word;
    const char* lang;
  } cases[] = {{"  Happy ", "en"}, {"happy", "en"}, {"running", "en"}, {"ran", "en"},   {"BANK", "en"},
               {"bank", "id"},     {"sangat", "id"}, {"rumah", "id"},  {"Zebra", "en"}, {"", "en"}};
  for (const auto& c : cases) {
    // The in-memory answer is the reference, so a change to lookup's rules needs no edit in this
    // table as long as both forms follow it.
    const auto want = lookup(t, c.word, c.lang);
    const auto got = lookup(*indexed, c.word, c.lang);
    EXPECT_EQ(got, want) << c.word;
  }
  // Something to compare with: the fixture's senses are found at all.
  EXPECT_EQ(lookup(*indexed, "happy", "en").senses.size(), 4u);
  EXPECT_EQ(lookup(*indexed, "sangat", "id").senses.at(0).register_, "percakapan");
  // The same pack gives the same file.
  EXPECT_EQ(derive_index(loaded(), kDigest), file);
}

TEST(ThesaurusIndex, RefusesWhatIsNotItsOwnWholeIndex) {
  const std::string file = derive_index(loaded(), kDigest);
  std::string other_digest(kDigest);
  // The digest keeps its length and differs in its first character alone, '3' to '4'.
  other_digest[0] = '4';
  std::string flipped_body = file;
  // Flipping a single bit leaves the size as it was, so a length check alone would not notice this
  // change or the one in the header below.
  flipped_body[file.size() - 3] ^= 0x20;
  std::string flipped_header = file;
  flipped_header[9] ^= 0x01;
  const struct {
    const char* what;
    std::string bytes;
    std::string digest;
  } cases[] = {
      {"another archive's index", file, other_digest},
      {"a changed body", flipped_body, std::string(kDigest)},
      {"a changed header", flipped_header, std::string(kDigest)},
      {"cut short", file.substr(0, file.size() - 4), std::string(kDigest)},
      {"grown", file + "x", std::string(kDigest)},
      {"empty", "", std::string(kDigest)},
      {"a short digest", file, "3f0c"},
  };
  // Cutting four bytes and adding one are both refused, so the length has to match exactly. The
  // error doesn't tell the causes apart.
  for (const auto& c : cases) {
    auto r = open_index(c.bytes, c.digest);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), CoreError::Invalid("thesaurus index is not usable")) << c.what;
  }
}

}  // namespace
}  // namespace zazuv::thesaurus
