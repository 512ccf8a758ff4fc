/*
 * Checks edits to several documents at once, single edits resolved against a base, and replaced
 * titles and synopses. An edit names a document, the hash of the body it was made from and the new
 * body; a hash that no longer fits is a conflict. The tests compare whole files, so that the front
 * matter, with the user's own comments in it, is shown to survive each write.
 */
#include <gtest/gtest.h>

#include "base/hash/hash_hex.hpp"
#include "core/project/documents/batch_writes.hpp"
#include "core/project/documents/replace_meta.hpp"
#include "core/project/doc_fixture.hpp"

namespace zazuv {
namespace {

constexpr std::string_view kA = "---\nid: aaaaaaa1\ntitle: A\n---\nAlpha.\n";
// The comment line would be lost if the front matter were parsed and written out afresh, so it
// shows that the text is edited in place.
constexpr std::string_view kB = "---\nid: bbbbbbb1\n# mine\ntitle: B\n---\nBeta.\n";

class BatchWrites : public testing::DocProject {
 protected:
  void SetUp() override {
    open_with({{"manuscript/A.md", kA},
               {"manuscript/B.md", kB},
               {"manuscript/Part/_folder.yaml", "id: part0001\ntitle: Part\n# keep\norder: []\n"},
               {"codex/characters/Bob.md", "---\nid: bobbob01\ntitle: Bob\n---\nA man.\n"}});
  }
  // The hash covers the body alone, without the front matter, so a change to the metadata doesn't
  // make an edit stale.
  const std::string hash_a = project::hash_hex("Alpha.\n");
  const std::string hash_b = project::hash_hex("Beta.\n");
  const std::optional<project::CommitRequest> commit = project::CommitRequest{"ai", "Edit"};
};

TEST_F(BatchWrites, EveryDocumentIsCheckedBeforeAnyIsWritten) {
  // The first edit is good and the second has a wrong base. Had A been written before B was
  // checked, the file comparison at the end would fail.
  auto stale = project::apply_doc_writes(
      *handle, {{"aaaaaaa1", hash_a, "New alpha.\n"}, {"bbbbbbb1", "0000", "New beta.\n"}}, commit);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), CoreError::Conflict("bbbbbbb1"));
  auto missing = project::apply_doc_writes(
      *handle, {{"aaaaaaa1", hash_a, "New alpha.\n"}, {"nothere1", hash_b, "x"}}, commit);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(file("manuscript/A.md"), kA);
  EXPECT_EQ(file("manuscript/B.md"), kB);
}

TEST_F(BatchWrites, WritesAllInOrderAndSkipsUnchangedBodies) {
  auto out = project::apply_doc_writes(
      *handle, {{"bbbbbbb1", hash_b, "New beta.\n"}, {"aaaaaaa1", hash_a, "Alpha.\n"}}, commit);
  ASSERT_TRUE(out) << out.error().message();
  // The new body of A equals the old one, so it is checked but reported as no change, leaving one
  // entry for two edits.
  ASSERT_EQ(out->changes.size(), 1u);
  // The reported hash is that of the new body, which is what the next edit of this document has to
  // give as its base.
  EXPECT_EQ(out->changes[0], (DocChange{"bbbbbbb1", project::hash_hex("New beta.\n"), counts::count_text("New beta.\n")}));
  EXPECT_EQ(file("manuscript/B.md"), "---\nid: bbbbbbb1\n# mine\ntitle: B\n---\nNew beta.\n");
  EXPECT_EQ(file("manuscript/A.md"), kA);
  // The body held in the index is replaced along with the file, without a rescan.
  EXPECT_EQ(entry("bbbbbbb1").body, "New beta.\n");
  EXPECT_TRUE(store().pending_stats.by_doc.empty());  // history steps are not typing
}

TEST_F(BatchWrites, AiResolveChecksItsBase) {
  auto stale = project::ai_resolve(*handle, "aaaaaaa1", "0000", "x", true, "Edit");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), CoreError::Conflict("aaaaaaa1"));
  auto ok = project::ai_resolve(*handle, "aaaaaaa1", hash_a, "Resolved.\n", false, "Edit");
  ASSERT_TRUE(ok) << ok.error().message();
  // The change is optional, so it is tested before it is read.
  ASSERT_TRUE(ok->change);
  EXPECT_EQ(ok->change->hash, project::hash_hex("Resolved.\n"));
  EXPECT_EQ(file("manuscript/A.md"), "---\nid: aaaaaaa1\ntitle: A\n---\nResolved.\n");
}

TEST_F(BatchWrites, ReplacedTitlesAndSynopsesGoIntoTheMetadataFile) {
  ProjectStore& s = store();
  ASSERT_TRUE(replace::apply_in_document(s, "bbbbbbb1", "manuscript/B.md", "Bee", replace::MetaField::title));
  EXPECT_EQ(file("manuscript/B.md"), "---\nid: bbbbbbb1\n# mine\ntitle: Bee\n---\nBeta.\n");
  ASSERT_TRUE(replace::apply_in_document(s, "part0001", "manuscript/Part", "Short.", replace::MetaField::synopsis));
  // The folder had no synopsis: the new line goes in after the title and before the comment, and
  // the rest stays as it was.
  EXPECT_EQ(file("manuscript/Part/_folder.yaml"), "id: part0001\ntitle: Part\nsynopsis: Short.\n# keep\norder: []\n");
  // This folder's id isn't set by the test, so it is looked up by path. The request is refused for
  // what the folder is, though its id is known.
  auto codex = replace::apply_in_document(s, id_at("codex/characters"), "codex/characters", "x",
                                          replace::MetaField::title);
  ASSERT_FALSE(codex);
  EXPECT_EQ(codex.error().message(), "invalid request: Codex folders have no metadata");
}

}  // namespace
}  // namespace zazuv
