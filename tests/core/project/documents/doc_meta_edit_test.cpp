/*
 * Checks that a metadata patch changes the record of a document or folder while disturbing its
 * file as little as possible. A patch names just the fields to change; the result is compared with
 * the answer returned, the bytes on disk and, in several tests, the index entry. Documents and
 * existing folder files are edited line by line, and a missing folder file is written whole from
 * the index unless the first sync is pending.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/project/documents/doc_meta_edit.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/doc_fixture.hpp"

namespace zazuv {
namespace {

using testing::captured_stderr;
using testing::FaultOp;
namespace fs = std::filesystem;

// Has two comments, a key of its own (mood) and a meta block. Writing the head anew from the
// parsed record could lose these, so exact comparison with this text shows whether the edit stayed
// in place.
constexpr std::string_view kCommentedScene =
    "---\n# kept comment\nid: scene001\ntitle: Scene\nlabel: red\nmood: calm  # mine\nmeta:\n  pov: Ann\n---\nBody.\n";

yaml::Generic text_value(std::string s) { return yaml::Generic::of_text(std::move(s)); }

// Opens one project with a scene, a folder with its file, a codex entry and a research note, so
// the tests can patch different kinds of item.
class DocMetaEdit : public testing::DocProject {
 protected:
  void SetUp() override {
    open_with({{"manuscript/Scene.md", kCommentedScene},
               {"manuscript/Part/_folder.yaml", "# note\nid: part0001\ntitle: Part\norder: [aaaaaaa1]\n"},
               {"manuscript/Part/A.md", "---\nid: aaaaaaa1\n---\n"},
               {"codex/characters/Bob.md", "---\nid: bobbob01\ntitle: Bob\n---\nA man.\n"},
               {"research/Note.md", "---\nid: note0001\n---\nA note.\n"}});
  }
  // Returns the result unchecked, unlike the helpers of the body tests, because refusals are among
  // the outcomes tested here.
  Result<DocMeta> set(std::string_view id, const MetaPatch& patch) {
    return project::doc_set_meta_op(*handle, id, patch);
  }
};

TEST_F(DocMetaEdit, ALabelPatchChangesTheLabelLineAlone) {
  MetaPatch patch;
  patch.label = json::Tristate<std::string>::of("blue");
  auto meta = set("scene001", patch);
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_EQ(meta->label, "blue");
  EXPECT_EQ(meta->title, "Scene");
  EXPECT_EQ(file("manuscript/Scene.md"),
            "---\n# kept comment\nid: scene001\ntitle: Scene\nlabel: blue\nmood: calm  # mine\nmeta:\n  pov: Ann\n---\nBody.\n");
  EXPECT_EQ(entry("scene001").front.label, "blue");
}

// A meta patch is merged key by key: adding "when" keeps "pov", giving two entries. A null value
// removes its key, and the "meta:" line goes with the last entry so that no empty block remains.
TEST_F(DocMetaEdit, MetaNullRemovesTheKeyAndTheLastOneTheBlock) {
  MetaPatch add;
  add.meta = yaml::Generic::Map{{"when", text_value("2020-01-01")}};
  ASSERT_TRUE(set("scene001", add));
  EXPECT_EQ(entry("scene001").front.meta.size(), 2u);

  MetaPatch remove;
  remove.meta = yaml::Generic::Map{{"when", yaml::Generic()}, {"pov", yaml::Generic()}};
  auto meta = set("scene001", remove);
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_TRUE(meta->meta.empty());
  EXPECT_EQ(file("manuscript/Scene.md"),
            "---\n# kept comment\nid: scene001\ntitle: Scene\nlabel: red\nmood: calm  # mine\n---\nBody.\n");
}

// Being compiled is the default and is not written down. Setting it to false adds a line after the
// meta block, and setting it back to true removes that line and restores the file byte for byte.
TEST_F(DocMetaEdit, CompileFalseAddsItsLineAndTrueRemovesIt) {
  MetaPatch off;
  off.compile = json::Tristate<bool>::of(false);
  ASSERT_TRUE(set("scene001", off));
  const std::string text = file("manuscript/Scene.md");
  EXPECT_NE(text.find("  pov: Ann\ncompile: false\n---\n"), std::string::npos) << text;

  MetaPatch on;
  on.compile = json::Tristate<bool>::of(true);
  ASSERT_TRUE(set("scene001", on));
  EXPECT_EQ(file("manuscript/Scene.md"), kCommentedScene);
}

// The patch sets the label to the value it has and the keywords to an empty list, which equals
// having none. The record is the same, so no rename takes place, but the caller still gets the
// metadata.
TEST_F(DocMetaEdit, AnUnchangedRecordWritesNothingButAnswers) {
  const int renames = fa->calls(FaultOp::Rename);
  MetaPatch patch;
  patch.label = json::Tristate<std::string>::of("red");
  patch.keywords = std::vector<std::string>{};
  auto meta = set("scene001", patch);
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_EQ(meta->label, "red");
  EXPECT_EQ(fa->calls(FaultOp::Rename), renames);
}

TEST_F(DocMetaEdit, CodexAndResearchFoldersAreRefused) {
  MetaPatch patch;
  patch.synopsis = json::Tristate<std::string>::of("x");
  auto codex = set(id_at("codex/characters"), patch);
  ASSERT_FALSE(codex);
  EXPECT_EQ(codex.error().message(), "invalid request: Codex folders have no metadata");
  auto research = set(id_at("research"), patch);
  ASSERT_FALSE(research);
  EXPECT_EQ(research.error().message(), "invalid request: the research folder has no metadata");
}

// During the first sync the missing file may still be on its way, so the patch is refused with a
// message to try again and nothing is created.
TEST_F(DocMetaEdit, AFolderWithoutItsFileGetsAWholeOneUnlessTheFirstSyncIsPending) {
  const std::string part = "part0001";
  fs::remove(root() / "manuscript/Part/_folder.yaml");
  MetaPatch patch;
  patch.status = json::Tristate<std::string>::of("draft");

  store().first_sync_pending = true;
  auto waiting = set(part, patch);
  ASSERT_FALSE(waiting);
  // BusyMessage carries its own text, which the next check compares in full.
  EXPECT_EQ(waiting.error().kind(), CoreError::Kind::BusyMessage);
  EXPECT_EQ(waiting.error().message(), "this folder waits for the first sync to finish; try again in a moment");
  EXPECT_FALSE(fs::exists(root() / "manuscript/Part/_folder.yaml"));

  store().first_sync_pending = false;
  auto meta = set(part, patch);
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_EQ(meta->status, "draft");
  auto stored = binder::parse_folder_file(file("manuscript/Part/_folder.yaml"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->front.id, part);
  EXPECT_EQ(stored->front.title, "Part");
  EXPECT_EQ(stored->front.status, "draft");
  // The patch concerns the status alone, so the order must come from the index; leaving it out
  // would lose the arrangement of the children.
  EXPECT_EQ(stored->order, std::vector<std::string>{"aaaaaaa1"});
}

TEST_F(DocMetaEdit, APresentFolderFileIsEditedInPlace) {
  MetaPatch patch;
  patch.target = json::Tristate<std::uint32_t>::of(500);
  auto meta = set("part0001", patch);
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_EQ(meta->target, 500u);
  // The new target line goes between title and order and not at the end, and the comment stays.
  EXPECT_EQ(file("manuscript/Part/_folder.yaml"), "# note\nid: part0001\ntitle: Part\ntarget: 500\norder: [aaaaaaa1]\n");
}

// A patch has to be applied to a record parsed from the file, and this head does not parse. It
// therefore fails, whereas a body write over such a head goes through.
TEST_F(DocMetaEdit, AnUnreadableDocumentIsAFormatError) {
  testing::put_file(root() / "manuscript/Scene.md", "---\nid: scene001\ntitle: [open\n---\nBody.\n");
  MetaPatch patch;
  patch.label = json::Tristate<std::string>::of("blue");
  auto meta = set("scene001", patch);
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().kind(), CoreError::Kind::Format);
}

// The file gains kind and aliases after the project was opened, with no rescan. They survive
// because the edit starts from the text on disk and not from the older record.
TEST_F(DocMetaEdit, CodexEntriesAreEditedOverTheirOwnKeys) {
  testing::put_file(root() / "codex/characters/Bob.md",
                    "---\nid: bobbob01\ntitle: Bob\nkind: character\naliases: [Bobby]\n---\nA man.\n");
  MetaPatch patch;
  patch.status = json::Tristate<std::string>::of("alive");
  auto meta = set("bobbob01", patch);
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_EQ(file("codex/characters/Bob.md"),
            "---\nid: bobbob01\ntitle: Bob\nkind: character\naliases: [Bobby]\nstatus: alive\n---\nA man.\n");
}

}  // namespace
}  // namespace zazuv
