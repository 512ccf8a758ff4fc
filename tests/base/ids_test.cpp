/*
 * Checks how ids are drawn at random, how stored ones are judged and how a folder's id is derived
 * from its path. Random draws are repeated until the given sets or predicate call a candidate
 * free. Folder ids use the same kind of loop over a numbered hash, and derive() rebuilds that hash
 * here, so that a change to the format shows up as a failure.
 */
#include "base/ids.hpp"

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash/blake3.hpp"

namespace zazuv {
namespace {

void expect_drawn_form(const std::string& id) {
  // Stops here on a wrong length, so the reads of id[0] and the later characters stay in range.
  ASSERT_EQ(id.size(), 8u) << id;
  EXPECT_NE(ids::kFirstAlphabet.find(id[0]), std::string_view::npos) << id;
  for (std::size_t i = 1; i < id.size(); ++i) EXPECT_NE(ids::kRestAlphabet.find(id[i]), std::string_view::npos) << id;
  EXPECT_TRUE(ids::is_valid_id(id));
}

TEST(IdsTest, DrawnIdsHaveTheEightCharacterFormAndUseBothAlphabets) {
  std::set<char> first, rest;
  std::unordered_set<std::string> seen;
  // This gives 3000 first and 21000 later characters. With 22 and 32 choices a missing one is next
  // to impossible, as is a repeat among about 7.6e11 possible ids.
  for (int i = 0; i < 3000; ++i) {
    const std::string id = ids::new_free_id();
    expect_drawn_form(id);
    first.insert(id[0]);
    rest.insert(id.begin() + 1, id.end());
    seen.insert(id);
  }
  EXPECT_EQ(first.size(), ids::kFirstAlphabet.size());
  EXPECT_EQ(rest.size(), ids::kRestAlphabet.size());
  EXPECT_EQ(seen.size(), 3000u);
}

// A set that calls the first `refusals` ids it is asked about taken and
// remembers every question.
struct RefusingSet {
  mutable int refusals;
  mutable std::vector<std::string> asked;
  bool contains(const std::string& id) const {
    // Logged before the answer is given, so the accepted id is the last entry.
    asked.push_back(id);
    if (refusals == 0) return false;
    --refusals;
    return true;
  }
};

TEST(IdsTest, DrawsAgainWhileEitherSetHoldsTheId) {
  RefusingSet a{2, {}}, b{3, {}};
  const std::string id = ids::new_id(a, b);
  // Draws 1-2 are refused by a, 3-5 by b, the sixth is free in both.
  ASSERT_EQ(a.asked.size(), 6u);
  // b is asked only after a has called the id free, so it misses the first two draws: 6 - 2 = 4.
  ASSERT_EQ(b.asked.size(), 4u);
  EXPECT_EQ(id, a.asked.back());
  EXPECT_EQ(id, b.asked.back());
  expect_drawn_form(id);
}

TEST(IdsTest, PredicateAndSingleSetVariantsRetry) {
  std::vector<std::string> refused;
  const std::string id = ids::new_id_where([&](const std::string& candidate) {
    // True means taken. The fifth candidate is let through without being recorded, which leaves
    // four.
    if (refused.size() == 4) return false;
    refused.push_back(candidate);
    return true;
  });
  EXPECT_EQ(refused.size(), 4u);
  expect_drawn_form(id);

  RefusingSet one{5, {}};
  const std::string single = ids::new_id_not_in(one);
  EXPECT_EQ(single, one.asked.back());
  EXPECT_EQ(one.asked.size(), 6u);

  EXPECT_NE(ids::new_id_other_than("abcdefgh"), "abcdefgh");
}

TEST(IdsTest, ValidStoredIds) {
  const std::string max_len(64, 'Z');
  const std::string mixed = std::string(32, '7') + std::string(32, 'q');
  for (const std::string& ok : {std::string("a"), std::string("x_1-b"), max_len, mixed, std::string("hk3m9x2a")})
    EXPECT_TRUE(ids::is_valid_id(ok)) << ok;
  // The explicit length 3 keeps the zero byte inside the last string; without it the text would
  // end after the first letter and be valid.
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("ab.cd"), std::string("a b"),
                                 std::string("a/b"), std::string("caf\xc3\xa9"), std::string("a\0b", 3)})
    EXPECT_FALSE(ids::is_valid_id(bad)) << bad;
}

const std::set<std::string> kNone;

TEST(IdsTest, FolderIdIgnoresCaseAndNormalisation) {
  const std::string id = ids::folder_id("Manuscript/Act One", kNone, kNone);
  expect_drawn_form(id);
  EXPECT_EQ(ids::folder_id("manuscript/act one", kNone, kNone), id);
  EXPECT_EQ(ids::folder_id("Manuscript/Act One", kNone, kNone), id) << "stable across calls";
  EXPECT_NE(ids::folder_id("manuscript/act two", kNone, kNone), id);
  // "Café" precomposed and decomposed.
  EXPECT_EQ(ids::folder_id("Caf\xc3\xa9", kNone, kNone), ids::folder_id("CAFE\xcc\x81", kNone, kNone));
}

// The derivation is part of the project format: folders keep their ids only
// while it stays exactly this.
std::string derive(std::string_view key, std::uint32_t attempt) {
  hash::Blake3 h;
  h.update(std::string_view("zazuv folder id 1\n"));
  h.update(key);
  // Attempt 0 adds no tail. Later ones append a newline and the number, low byte first, so 300
  // gives 44, 1, 0, 0.
  if (attempt > 0) {
    const std::uint8_t tail[] = {'\n', static_cast<std::uint8_t>(attempt), static_cast<std::uint8_t>(attempt >> 8),
                                 static_cast<std::uint8_t>(attempt >> 16), static_cast<std::uint8_t>(attempt >> 24)};
    h.update(tail, sizeof tail);
  }
  const hash::Digest d = h.finalize();
  // The modulus and the mask keep every byte inside its alphabet: 200 gives index 2 here and would
  // give 8 below.
  std::string id(1, ids::kFirstAlphabet[d[0] % 22]);
  for (int k = 1; k < 8; ++k) id += ids::kRestAlphabet[d[k] & 31];
  return id;
}

TEST(IdsTest, FolderIdRetriesWithTheAttemptNumberWhileTaken) {
  const std::string path = "Manuscript/Act One";
  // derive() does no folding, so the key is spelled in lower case by hand.
  const std::string key = "manuscript/act one";
  const std::string first = ids::folder_id(path, kNone, kNone);
  EXPECT_EQ(first, derive(key, 0));

  // The second folder of the same name in another case takes attempt 1.
  const std::set<std::string> taken{first};
  const std::string second = ids::folder_id("manuscript/act one", taken, kNone);
  EXPECT_EQ(second, derive(key, 1));
  EXPECT_NE(second, first);

  const std::unordered_set<std::string> also{second};
  // Both sets count, whichever holds which id: attempts 0 and 1 are taken.
  EXPECT_EQ(ids::folder_id(path, taken, also), derive(key, 2));
  EXPECT_EQ(ids::folder_id(path, also, taken), derive(key, 2));

  // Attempt 300 needs both low bytes of the number.
  int attempts = 0;
  // Refuses attempts 0 to 299.
  const std::string far = ids::folder_id_where(path, [&](const std::string&) { return attempts++ < 300; });
  EXPECT_EQ(far, derive(key, 300));
}

}  // namespace
}  // namespace zazuv
