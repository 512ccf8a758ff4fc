// The AI assistant's writes through the checked batch path, with the
// checkpoint and version each one leaves in the history.

#include "core/ai/place/ai_edits.hpp"

#include <gtest/gtest.h>

#include "base/hash/hash_hex.hpp"
#include "core/history/service/history_fixture.hpp"
#include "core/project/documents/doc_io.hpp"

namespace zazuv {
namespace {

using testing::HistoryProject;

// The fixed third text turns up in the body as the note behind the mark, `{>>@ai: reason<<}`.
AiPlaceItem edit(std::string old_text, std::string new_text) {
  return {AiPlaceItem::Edit{std::move(old_text), std::move(new_text), "reason"}};
}

// A failed read is recorded without stopping the test, and the empty string returned then makes
// the caller's comparison fail as well.
std::string body_of(HistoryProject& p, const std::string& id) {
  auto read = project::read_doc_reply(p.handle(), id);
  EXPECT_TRUE(read) << read.error().message();
  return read ? read->body : std::string();
}

TEST(AiEdits, PlacingWritesTheMarksWithACheckpointAndAnAiVersion) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "The cat sat.\n");
  ASSERT_TRUE(p.checkpoint());
  // The hash is that of the body the edits were made against. "cat" is found and marked; "cow"
  // isn't in the text, so its item comes back stale without holding up the other. The title loses
  // its outer spaces before it is used.
  auto placed = place::place_ai_items(p.handle(), id, project::hash_hex("The cat sat.\n"),
                                        {edit("cat", "dog"), edit("cow", "ox")}, " Tighter ", std::nullopt);
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(placed->items, (std::vector<AiPlacedItem>{{0, AiPlaceOutcome::placed}, {1, AiPlaceOutcome::stale}}));
  const std::string marked = "The {~~cat~>dog~~}{>>@ai: reason<<} sat.\n";
  EXPECT_EQ(body_of(p, id), marked);
  ASSERT_TRUE(placed->change);
  // The hash covers the whole body with its marks, so a caller can use it as the base of its next
  // write.
  EXPECT_EQ(placed->change->hash, project::hash_hex(marked));
  ASSERT_TRUE(placed->version);
  EXPECT_EQ(placed->version->kind, VersionKind::apply);
  EXPECT_EQ(placed->version->title, "Tighter");
  EXPECT_EQ(placed->version->origin, "ai");
  // Nothing changed since the last checkpoint, so the one before the write
  // had nothing to record.
  EXPECT_EQ(p.git_out("log --format=%s -2"), "Apply: Tighter\nCheckpoint (manual)\n");
}

TEST(AiEdits, NothingPlacedOrAStaleBaseWritesNothing) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "text\n");
  ASSERT_TRUE(p.checkpoint());
  const std::string before = p.git_out("rev-parse HEAD");
  // "gone" doesn't occur in the body. With a matching base that is a success without change or
  // version, not an error.
  auto none = place::place_ai_items(p.handle(), id, project::hash_hex("text\n"), {edit("gone", "x")}, "T",
                                      std::nullopt);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->change);
  EXPECT_FALSE(none->version);
  // The old text does occur in the body, so the wrong base hash alone causes the conflict.
  auto stale = place::place_ai_items(p.handle(), id, "0000", {edit("text", "x")}, "T", std::nullopt);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), CoreError::Conflict(id));
  EXPECT_EQ(stale.error().message(), "changed on disk since it was read: " + id);
  // The hash is wrong here too, yet the answer is NotFound: the document is looked up before its
  // base is compared.
  auto unknown = place::place_ai_items(p.handle(), "nothere1", "0000", {}, "T", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(body_of(p, id), "text\n");
  EXPECT_EQ(p.git_out("rev-parse HEAD"), before);
}

TEST(AiEdits, ResolvingRecordsAVersionOnlyWhenAccepted) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "a\n");
  ASSERT_TRUE(p.checkpoint());
  // Rejecting still writes the new body and only leaves out the version. The next call shows it,
  // since its base is the hash of "b\n".
  auto rejected = place::resolve_ai_body(p.handle(), id, project::hash_hex("a\n"), "b\n", false, "T");
  ASSERT_TRUE(rejected) << rejected.error().message();
  EXPECT_FALSE(rejected->version);
  EXPECT_EQ(p.git_out("log --format=%s -1"), "Checkpoint (manual)\n");
  auto accepted = place::resolve_ai_body(p.handle(), id, project::hash_hex("b\n"), "c\n", true, "Took it");
  ASSERT_TRUE(accepted) << accepted.error().message();
  ASSERT_TRUE(accepted->version);
  EXPECT_EQ(body_of(p, id), "c\n");
  // The rejected "b\n" was on disk but not in history, so this time the checkpoint before the
  // write has something to record.
  EXPECT_EQ(p.git_out("log --format=%s -2"), "Apply: Took it\nCheckpoint (before_apply)\n");
}

TEST(AiEdits, CommitNeedsAnOpenHistory) {
  HistoryProject p;
  p.add_doc("One", "a\n");
  auto made = place::commit_ai_version(p.handle(), "  ");
  ASSERT_TRUE(made) << made.error().message();
  // Two levels: the outer result tells of failure, the inner optional whether a version was made.
  // The blank title gave a version without one.
  ASSERT_TRUE(*made);
  EXPECT_FALSE((*made)->title);
  EXPECT_EQ((*made)->origin, "ai");
  EXPECT_NE(p.git_out("log -1 --format=%B").find("ai"), std::string::npos);

  HistoryProject off(false);
  auto none = place::commit_ai_version(off.handle(), "T");
  ASSERT_TRUE(none) << none.error().message();
  // With no history open the call still succeeds and simply holds no version.
  EXPECT_FALSE(*none);
}

TEST(AiEdits, UnmarkingStripsEachDocumentOnceAcrossFolders) {
  HistoryProject p;
  auto folder = binder::create_node_op(p.handle(), p.store().index.root, NodeKind::folder, "Part", std::nullopt,
                                       std::nullopt, std::nullopt);
  ASSERT_TRUE(folder);
  auto inner = binder::create_node_op(p.handle(), folder->id, NodeKind::doc, "In", std::nullopt, std::nullopt,
                                      std::nullopt);
  ASSERT_TRUE(inner);
  // One note follows a highlight and the other a substitution. Unmarking takes both notes and the
  // highlight's braces but leaves the substitution standing.
  p.write(inner->id, "a {==red==}{>>@ai: why<<} b {~~x~>y~~}{>>@ai: z<<}\n");
  const std::string plain = p.add_doc("Plain", "nothing {>>mine<<}\n");
  ASSERT_TRUE(p.checkpoint());

  // The note in this document lacks the @ai prefix, so nothing is removed and the result equals a
  // default one.
  auto none = place::unmark_ai_notes(p.handle(), {plain}, "T");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, AiUnmarked{});

  auto missing = place::unmark_ai_notes(p.handle(), {plain, "nothere1"}, "T");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::NotFound("nothere1"));

  // The inner document is reached through its folder and again by its own id. The count of 2 is
  // its two notes, where handling it twice could list it as two changes.
  auto done = place::unmark_ai_notes(p.handle(), {folder->id, inner->id, plain}, "Clean");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->removed, 2u);
  ASSERT_EQ(done->changes.size(), 1u);
  EXPECT_EQ(done->changes[0].id, inner->id);
  ASSERT_TRUE(done->version);
  EXPECT_EQ(body_of(p, inner->id), "a red b {~~x~>y~~}\n");
  EXPECT_EQ(body_of(p, plain), "nothing {>>mine<<}\n");
}

}  // namespace
}  // namespace zazuv
