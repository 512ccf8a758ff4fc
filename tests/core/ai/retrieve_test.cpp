/*
 * Checks the search index over scenes, codex entries, lore and scene memories, and the BM25
 * ranking built on it. build_index turns each source into a passage with weighted term counts and
 * a length, and rank scores the query terms against these for the kinds asked for. The expected
 * scores are worked out by hand from small texts, so a change to the weights or the tokens shows
 * up here as a different number.
 */
#include "core/ai/retrieve.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zazuv::retrieve {
namespace {

using K = PassageKind;
constexpr K kAll[] = {K::scene, K::codex, K::lore, K::memory};

ai::ViewDocument doc(std::string id, std::string title, std::string body) {
  ai::ViewDocument d;
  d.id = std::move(id);
  d.title = std::move(title);
  d.body = std::move(body);
  return d;
}

// Gives 0 both for a term that is not indexed and for one that does not occur in this passage.
std::uint32_t frequency(const PassageIndex& index, const std::string& term, std::uint32_t passage) {
  auto it = index.postings.find(term);
  if (it == index.postings.end()) return 0;
  for (const Posting& p : it->second)
    if (p.passage == passage) return p.frequency;
  return 0;
}

TEST(Retrieve, WeightsOfThePieces) {
  ai::ProjectView view;
  view.documents.push_back(doc("s1", "Storm", "storm at sea"));
  view.documents.back().synopsis = "a storm";
  ai::ViewEntry entry;
  entry.id = "e1";
  entry.title = "Mara";
  entry.aliases = {"Keeper", "Girl"};
  entry.summary = "keeper of the light";
  entry.body = "keeper";
  view.entries.push_back(entry);
  SceneMemory memory;
  memory.id = "s1";
  memory.summary = "storm";
  memory.when = "night";
  memory.changes = {"lamp lit", "storm ends"};

  PassageIndex index = build_index(view, std::span(&memory, 1));
  ASSERT_EQ(index.passages.size(), 3u);
  EXPECT_EQ(frequency(index, "storm", 0), 2u + 1u + 1u);  // title 2, synopsis 1, body 1
  EXPECT_EQ(index.passages[0].length, 2u + 2u + 3u);
  EXPECT_EQ(frequency(index, "keeper", 1), 2u + 1u + 1u);  // alias 2, summary 1, body 1
  EXPECT_EQ(index.passages[1].kind, K::codex);
  EXPECT_EQ(index.passages[2].kind, K::memory);
  EXPECT_EQ(index.passages[2].title, "Storm");  // the title of the memory's scene
  // One count comes from the summary and one from the changes. The scene's title is shown with the
  // memory but adds nothing to its terms.
  EXPECT_EQ(frequency(index, "storm", 2), 2u);
  // Title and alias tokens weigh double in the length as well. The entry has 2 for its title, 4
  // for two aliases, 4 for the summary and 1 for the body, which is 11; the memory has 1 + 1 + 4 =
  // 6.
  EXPECT_DOUBLE_EQ(index.average_length, (7.0 + 11.0 + 6.0) / 3.0);
}

TEST(Retrieve, ScoresFollowBm25) {
  ai::ProjectView view;
  view.documents.push_back(doc("a", "", "bell bell tower"));
  view.documents.push_back(doc("b", "", "tower"));
  PassageIndex index = build_index(view, {});
  auto hits = rank(index, "Bell", kAll, 10);
  ASSERT_EQ(hits.size(), 1u);
  // One of two passages holds the term, so this is ln(1.5 / 1.5 + 1) = ln 2. The lengths 3 and 1
  // average 2, and the score comes to about 0.836.
  const double idf = std::log((2 - 1 + 0.5) / (1 + 0.5) + 1);
  const double avg = 2.0;
  EXPECT_NEAR(hits[0].score, idf * 2 * 2.2 / (1.2 * (0.25 + 0.75 * 3 / avg) + 2), 1e-12);

  // A term in every passage still scores above zero.
  auto everywhere = rank(index, "tower tower", kAll, 10);
  ASSERT_EQ(everywhere.size(), 2u);
  // With the term in both passages the logarithm is ln(0.5 / 2.5 + 1) = ln 1.2. Without the added
  // 1 it would be negative.
  EXPECT_GT(everywhere[1].score, 0);
  EXPECT_EQ(everywhere[0].id, "b");  // the shorter passage
}

TEST(Retrieve, TiesKindsAndLimits) {
  ai::ProjectView view;
  view.documents.push_back(doc("z", "", "lamp"));
  view.documents.push_back(doc("m", "", "lamp"));
  ai::ViewEntry lore;
  lore.id = "a";
  lore.kind = ai::kKindLore;
  lore.body = "lamp";
  view.entries.push_back(lore);
  SceneMemory memory;
  memory.id = "b";
  memory.summary = "lamp";
  PassageIndex index = build_index(view, std::span(&memory, 1));

  auto hits = rank(index, "lamp", kAll, 10);
  ASSERT_EQ(hits.size(), 4u);
  // All four passages score the same. Ties go by kind first and then by id, so "m" precedes "z"
  // although it was added later, and the lore entry "a" still follows both.
  EXPECT_EQ(hits[0].id, "m");
  EXPECT_EQ(hits[1].id, "z");
  EXPECT_EQ(hits[2].kind, K::lore);
  EXPECT_EQ(hits[3].kind, K::memory);

  const K only_lore[] = {K::lore};
  EXPECT_EQ(rank(index, "lamp", only_lore, 10).size(), 1u);
  // An empty list of kinds selects nothing; it does not stand for all kinds.
  EXPECT_TRUE(rank(index, "lamp", {}, 10).empty());
  EXPECT_TRUE(rank(index, "lamp", kAll, 0).empty());
  EXPECT_EQ(rank(index, "lamp", kAll, 1).size(), 1u);
  EXPECT_TRUE(rank(index, "?!", kAll, 10).empty());
  EXPECT_TRUE(rank(index, "nowhere", kAll, 10).empty());
}

TEST(Retrieve, EmptyViewHasNoHits) {
  PassageIndex index = build_index(ai::ProjectView{}, {});
  // With no passages the average must be 0 and not the result of dividing zero by zero.
  EXPECT_EQ(index.average_length, 0);
  EXPECT_TRUE(rank(index, "x", kAll, 10).empty());
}

}  // namespace
}  // namespace zazuv::retrieve
