/*
 * Tests the index that records which codex entries each manuscript document names, and the events
 * sent when it changes. The fixture opens a project with two entries and two scenes, installs the
 * index, then records the project's events, so a test can check both the stored state and what was
 * announced. Writes and trashing through the project bring the index up to date themselves. Files
 * put on disk directly reach it only once the store has read them again, by load_doc or rescan,
 * and refresh_mentions_and_emit has run.
 */
#include "core/codex/mention_index.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/project/binder/binder_trash.hpp"
#include "core/project/doc_fixture.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/documents/doc_io.hpp"

namespace zazuv::codex {
namespace {

constexpr std::string_view kAnna =
    "---\nid: anna0001\ntitle: Anna\naliases: [Annie]\n---\nA character.\n";
constexpr std::string_view kBob = "---\nid: bob00001\ntitle: Bob\n---\n";
// Anna and her alias Annie both count for anna0001, giving three mentions, the first at 0 to 4.
// Bob is named once, at 9 to 12. Offsets start at the body, not at the front matter.
constexpr std::string_view kOne = "---\nid: scene001\ntitle: One\n---\nAnna met Bob. Annie laughed. Anna left.\n";
constexpr std::string_view kTwo = "---\nid: scene002\ntitle: Two\n---\nNobody here.\n";

class MentionIndexTest : public testing::DocProject {
 protected:
  void SetUp() override {
    open_with({{"codex/characters/Anna.md", kAnna},
               {"codex/characters/Bob.md", kBob},
               {"manuscript/One.md", kOne},
               {"manuscript/Two.md", kTwo}});
    install_mention_index(store());
    // Set last, so nothing sent while the project opens and the index is installed lands in
    // events.
    handle->sink = std::make_shared<const std::function<void(const ProjectEvent&)>>(
        [this](const ProjectEvent& e) {
          std::lock_guard lock(mutex);
          events.push_back(e);
        });
  }

  const MentionMap& mentions_in(std::string_view rel) { return state().index.at(id_at(rel)).mentions; }
  const MentionState& state() { return mention_state(store()); }

  void write(std::string_view rel, std::string_view body) {
    const std::string id = id_at(rel);
    // The hash is looked up on each call because an earlier write in the same test has already
    // changed the document.
    auto done = project::write_doc(*handle, id, body, entry(id).hash);
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(done) << done.error().message();
  }

  // The changed entry ids of the last mentions-updated event, sorted.
  std::vector<std::string> updated() {
    std::vector<std::string> out;
    for (const ProjectEvent& e : events) {
      // Each matching event replaces the one before, so the last one wins. An empty result means
      // that no such event came, or that the last one listed no entries.
      if (e.kind == ProjectEvent::Kind::MentionsUpdated) out = std::get<MentionsUpdatedPayload>(e.payload).entries;
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::mutex mutex;
  std::vector<ProjectEvent> events;
};

TEST_F(MentionIndexTest, LoadingFillsEntriesMatcherAndIndexWithNothingPending) {
  ASSERT_EQ(state().entries.size(), 2u);
  EXPECT_EQ(state().entries[0].title, "Anna");
  // Three patterns from two entries: Anna, Annie and Bob.
  EXPECT_EQ(state().matcher.patterns.size(), 3u);
  EXPECT_EQ(mentions_in("manuscript/One.md").at("anna0001"), (MentionStat{3, 0, 4}));
  EXPECT_EQ(mentions_in("manuscript/One.md").at("bob00001"), (MentionStat{1, 9, 12}));
  EXPECT_TRUE(mentions_in("manuscript/Two.md").empty());
  EXPECT_TRUE(project::take_pending_events(store()).empty());
  // What the store's own callers see through the installed operations.
  EXPECT_EQ(codex::collect_entries(store()), state().entries);
  const std::string one = id_at("manuscript/One.md");
  // One mentioned id in the set is enough; the unknown one beside it does no harm.
  EXPECT_TRUE(project::mention_index_has_any(store(), one, {"nobody00", "bob00001"}));
  EXPECT_FALSE(project::mention_index_has_any(store(), one, {"nobody00"}));
  EXPECT_FALSE(project::mention_index_has_any(store(), id_at("manuscript/Two.md"), {"anna0001"}));
}

TEST_F(MentionIndexTest, OneDocumentUpdatedAddsOnlyEntriesWhoseCountsChanged) {
  // Same counts, other places: nothing changes.
  write("manuscript/One.md", "Bob! Anna, Anna and Annie.\n");
  EXPECT_TRUE(updated().empty());
  // The new position is stored even though no event announced it, since events follow counts and
  // not places.
  EXPECT_EQ(mentions_in("manuscript/One.md").at("bob00001"), (MentionStat{1, 0, 3}));
  // Three to two for Anna.
  write("manuscript/One.md", "Bob! Anna and Annie.\n");
  EXPECT_EQ(updated(), std::vector<std::string>{"anna0001"});
  // A mention after an emoji is placed in UTF-16 units.
  write("manuscript/Two.md", "\U0001F600\U0001F600 Bob\n");
  EXPECT_EQ(updated(), std::vector<std::string>{"bob00001"});
  // Two emoji of two units each and a space put Bob at 5; counted in UTF-8 bytes it would be 9.
  EXPECT_EQ(mentions_in("manuscript/Two.md").at("bob00001"), (MentionStat{1, 5, 8}));
  for (const ProjectEvent& e : events) EXPECT_NE(e.kind, ProjectEvent::Kind::CodexChanged);
}

TEST_F(MentionIndexTest, ChangingAnAliasRebuildsAndRescansAll) {
  write("codex/characters/Anna.md", "Now called Nobody.\n");  // body only: names unchanged
  EXPECT_TRUE(updated().empty());
  const std::string anna = id_at("codex/characters/Anna.md");
  testing::put_file(root() / "codex/characters/Anna.md", "---\nid: anna0001\ntitle: Anna\naliases: [Nobody]\n---\n");
  ASSERT_TRUE(project::load_doc(store(), anna));
  // Drops what the body write above sent, so the count below covers the refresh alone.
  events.clear();
  codex::refresh_mentions_and_emit(*handle);
  // The new entry list comes first and the recounted mentions second.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, ProjectEvent::Kind::CodexChanged);
  const auto& entries = *std::get<CodexChangedPayload>(events[0].payload).entries;
  EXPECT_EQ(entries[0].aliases.at(0).text, "Nobody");
  EXPECT_EQ(updated(), std::vector<std::string>{"anna0001"});
  // Annie no longer counts, so One falls from three to two, while "Nobody here." in Two now names
  // Anna through the new alias.
  EXPECT_EQ(mentions_in("manuscript/One.md").at("anna0001").count, 2u);
  EXPECT_EQ(mentions_in("manuscript/Two.md").at("anna0001").count, 1u);
}

TEST_F(MentionIndexTest, TrashingADocumentDropsItsRecord) {
  ASSERT_TRUE(trash::trash_node(*handle, id_at("manuscript/One.md")));
  // Both entries were named in One, so losing its record changes the counts of both.
  EXPECT_EQ(updated(), (std::vector<std::string>{"anna0001", "bob00001"}));
  // The record left is Two's, kept although its map is empty. The codex documents have no records
  // of their own.
  EXPECT_EQ(state().index.size(), 1u);
}

TEST_F(MentionIndexTest, MentionsOfAnEntry) {
  auto anna = mentions_of_entry(*handle, "anna0001");
  ASSERT_TRUE(anna);
  ASSERT_EQ(anna->size(), 1u);
  EXPECT_EQ((*anna)[0], (Mention{"scene001", "One", "manuscript/One.md", 3, 0, 4}));
  testing::put_file(root() / "codex/characters/Cara.md", "---\nid: cara0001\ntitle: Cara\n---\n");
  (void)project::rescan(store());
  codex::refresh_mentions_and_emit(*handle);
  auto cara = mentions_of_entry(*handle, "cara0001");
  ASSERT_TRUE(cara);
  // An entry that exists but is named nowhere gives an empty list; only an unknown id is an error.
  EXPECT_TRUE(cara->empty());
  auto missing = mentions_of_entry(*handle, "nobody00");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
}

TEST_F(MentionIndexTest, RedactedPathsSummariseReadingWarnings) {
  // Four values are unusable here: a kind that disagrees with the folder, an unknown tint, a
  // family that is not a list and an alias that is itself a list.
  testing::put_file(root() / "codex/characters/Bad.md",
           "---\nid: bad00001\ntitle: Bad\nkind: place\ntint: nope\nfamily: 3\naliases: [[1]]\n---\n");
  (void)project::rescan(store());
  store().files.redact = true;
  // Only the rebuild is captured. With redaction on, it prints the number of warnings in place of
  // their texts, which would name the file.
  const std::string err = testing::captured_stderr([&] { rebuild_mention_index(store(), true); });
  ASSERT_EQ(gather_entries(store()).second.size(), 4u);
  EXPECT_NE(err.find("[zazuv] 4 Codex reading warnings\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Bad.md"), std::string::npos) << err;
}

}  // namespace
}  // namespace zazuv::codex
