/*
 * Checks the way into the trash and back. Trashing moves the file or folder to trash/, notes in
 * its metadata where it came from under trashed_from, and takes it out of the parent's order;
 * restoring reads that note, moves the node back and removes the note. The tests follow both the
 * disk and the index, where a trashed node has its flag set and, at the top level, no parent. They
 * also cover a failure halfway and an old home that has vanished in the meantime.
 */
#include "core/project/binder/binder_trash.hpp"

#include <gtest/gtest.h>

#include "core/project/binder/binder_create.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/binder_fixture.hpp"

namespace zazuv {
namespace {

using testing::BinderProject;
using testing::make_node;
using testing::order_on_disk;
using testing::FaultOp;

// Reads the note from the file and not from the index, so that a value held only in memory is
// noticed. Google Test allows ASSERT only in functions returning void, so a parse failure is
// recorded with EXPECT and answered with no value.
std::optional<std::string> trashed_from_on_disk(BinderProject& p, std::string_view path) {
  const std::string text = p.read(path);
  auto parsed = frontmatter::parse(text);
  EXPECT_TRUE(parsed);
  return parsed ? parsed->meta.trashed_from : std::nullopt;
}

TEST(BinderTrash, RefusalsChangeNothing) {
  BinderProject p;
  p.mkdir("codex/characters");
  p.mkdir("research");
  p.put("research/note.md", "---\nid: note\n---\n");
  p.rescan();
  const std::string doc = make_node(p, p.manuscript(), NodeKind::doc, "Doc");
  // One document has to be in the trash already for the second case; the count of moves is taken
  // after it.
  ASSERT_TRUE(trash::trash_node(p.handle(), doc));
  struct Case {
    std::string id, message;
  };
  const Case cases[] = {
      {p.manuscript(), "the manuscript root cannot be trashed"},
      {doc, doc + " is already in the trash"},
      {p.id_at("codex/characters"), "Codex folders cannot be trashed"},
      {"note", "research notes aren't trashed: use research_remove"},
      {p.id_at("research"), "research notes aren't trashed: use research_remove"},
  };
  const int moves = p.fa->calls(FaultOp::RenameNoreplace);
  for (const Case& c : cases) {
    auto r = trash::trash_node(p.handle(), c.id);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
  }
  EXPECT_EQ(p.fa->calls(FaultOp::RenameNoreplace), moves);
  EXPECT_EQ(trash::trash_node(p.handle(), "nobody").error().kind(), CoreError::Kind::NotFound);
}

TEST(BinderTrash, TrashAndRestoreKeepTheFileAndItsPlace) {
  BinderProject p;
  const std::string root = p.manuscript();
  const std::string part = make_node(p, root, NodeKind::folder, "Part");
  const std::string a = make_node(p, part, NodeKind::doc, "A");
  const std::string scene = make_node(p, part, NodeKind::doc, "Scene");
  const std::string b = make_node(p, part, NodeKind::doc, "B");
  // The YAML comment and the bytes of a non-ASCII dash would show any rewriting of the file. The
  // space after \x94 matters: a hex escape runs on through following hex digits, and the b of
  // "byte" is one.
  const std::string text = "---\nid: " + scene + "\ntitle: Scene\n# a comment\n---\nThe body, kept \xE2\x80\x94 byte for byte.\n";
  p.put("manuscript/Part/Scene.md", text);
  p.rescan();

  auto tree = trash::trash_node(p.handle(), scene);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_FALSE(p.exists("manuscript/Part/Scene.md"));
  // The note holds the parent's id and not its path, so it stays good if that folder is moved or
  // renamed.
  EXPECT_EQ(trashed_from_on_disk(p, "trash/Scene.md"), part);
  EXPECT_EQ(order_on_disk(p, "manuscript/Part"), (std::vector<std::string>{a, b}));
  const IndexEntry& binned = p.index().entries.at(scene);
  EXPECT_TRUE(binned.in_trash);
  EXPECT_FALSE(binned.parent);
  EXPECT_EQ(p.index().trash, std::vector<std::string>{scene});
  ASSERT_EQ(tree->trash.size(), 1u);
  EXPECT_EQ(tree->trash[0].trashed_from, part);

  ASSERT_TRUE(trash::restore_node(p.handle(), scene));
  // The text equals the original byte for byte, so taking the note out again leaves no trace.
  EXPECT_EQ(p.read("manuscript/Part/Scene.md"), text);
  EXPECT_FALSE(p.exists("trash/Scene.md"));
  // The node returns to its folder but not to its old position: it stood between A and B and now
  // comes last.
  EXPECT_EQ(order_on_disk(p, "manuscript/Part"), (std::vector<std::string>{a, b, scene}));
  EXPECT_TRUE(p.index().trash.empty());
  EXPECT_FALSE(p.index().entries.at(scene).in_trash);
  EXPECT_FALSE(p.index().entries.at(scene).front().trashed_from);
}

TEST(BinderTrash, AFolderGoesWithEverythingBelowIt) {
  BinderProject p;
  const std::string part = make_node(p, p.manuscript(), NodeKind::folder, "Part");
  const std::string inner = make_node(p, part, NodeKind::doc, "Inner");
  ASSERT_TRUE(trash::trash_node(p.handle(), part));
  auto meta = binder::parse_folder_file(p.read("trash/Part/_folder.yaml"));
  ASSERT_TRUE(meta);
  // A folder has no front matter of its own, so its note goes into _folder.yaml.
  EXPECT_EQ(meta->front.trashed_from, p.manuscript());
  EXPECT_EQ(p.index().entries.at(inner).path, "trash/Part/Inner.md");
  EXPECT_TRUE(p.index().entries.at(inner).in_trash);
  // Below a trashed folder nothing gets a `trashed_from`.
  EXPECT_FALSE(trashed_from_on_disk(p, "trash/Part/Inner.md"));
  // Inner is in the trash only because its folder is. It has no note of its own to go back by, so
  // only the folder as a whole can be restored.
  auto inside = trash::restore_node(p.handle(), inner);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().text(), inner + " is not a top-level trash item");
  EXPECT_EQ(trash::restore_node(p.handle(), "nobody").error().kind(), CoreError::Kind::NotFound);

  ASSERT_TRUE(trash::restore_node(p.handle(), part));
  EXPECT_EQ(p.index().entries.at(inner).path, "manuscript/Part/Inner.md");
  // The flag has to be cleared on everything below the folder, not just on the folder itself.
  EXPECT_FALSE(p.index().entries.at(inner).in_trash);
}

TEST(BinderTrash, AFolderWithoutFolderFileIsTrashedUnwrittenWhileTheFirstSyncWaits) {
  BinderProject p;
  p.put("manuscript/Part/a.md", "---\nid: a1\n---\n");
  p.rescan();
  const std::string part = p.id_at("manuscript/Part");
  std::filesystem::remove(p.root() / "manuscript/Part/_folder.yaml");
  // A rename answers busy in this state, but trashing goes ahead: the move needs no folder file.
  // The price is that no trashed_from is stored on disk for this folder.
  p.store().first_sync_pending = true;
  ASSERT_TRUE(trash::trash_node(p.handle(), part));
  EXPECT_TRUE(p.exists("trash/Part/a.md"));
  EXPECT_FALSE(p.exists("trash/Part/_folder.yaml"));
}

TEST(BinderTrash, NamesInTheTrashAreMadeUnique) {
  BinderProject p;
  const std::string one = make_node(p, p.manuscript(), NodeKind::folder, "One");
  const std::string two = make_node(p, p.manuscript(), NodeKind::folder, "Two");
  const std::string a = make_node(p, one, NodeKind::doc, "Scene");
  // The two names differ only in case and come from different folders, so they first meet in the
  // trash. The second keeps its own spelling and gets the number: "scene-2.md".
  const std::string b = make_node(p, two, NodeKind::doc, "scene");
  ASSERT_TRUE(trash::trash_node(p.handle(), a));
  ASSERT_TRUE(trash::trash_node(p.handle(), b));
  EXPECT_EQ(p.index().entries.at(a).path, "trash/Scene.md");
  EXPECT_EQ(p.index().entries.at(b).path, "trash/scene-2.md");
  EXPECT_EQ(p.index().trash, (std::vector<std::string>{a, b}));
}

TEST(BinderTrash, AnOrderThatCannotBeSavedUndoesTheTrashing) {
  BinderProject p;
  const std::string part = make_node(p, p.manuscript(), NodeKind::folder, "Part");
  const std::string scene = make_node(p, part, NodeKind::doc, "Scene");
  const std::string before = p.read("manuscript/Part/Scene.md");
  // The first replacing rename is the `trashed_from` write, the second the
  // parent's order.
  int renames = 0;
  p.fa->before(FaultOp::Rename, [&](const std::filesystem::path&) {
    // The counter arms the failure once and for one rename, so later renames, such as those needed
    // for undoing, go through.
    if (++renames == 1) p.fa->fail_times(FaultOp::Rename, 1, IoError::from_errno(EACCES));
  });
  auto r = trash::trash_node(p.handle(), scene);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  // Undoing has to bring back the old text too, without the trashed_from line that was already
  // written, and not just the old path.
  EXPECT_EQ(p.read("manuscript/Part/Scene.md"), before);
  EXPECT_FALSE(p.exists("trash/Scene.md"));
  const IndexEntry& e = p.index().entries.at(scene);
  EXPECT_EQ(e.path, "manuscript/Part/Scene.md");
  EXPECT_FALSE(e.in_trash);
  EXPECT_EQ(e.parent, part);
}

TEST(BinderRestore, AMissingFolderBringsTheNodeBackLastInTheManuscript) {
  BinderProject p;
  const std::string root = p.manuscript();
  const std::string first = make_node(p, root, NodeKind::doc, "First");
  const std::string part = make_node(p, root, NodeKind::folder, "Part");
  const std::string scene = make_node(p, part, NodeKind::doc, "Scene");
  ASSERT_TRUE(trash::trash_node(p.handle(), scene));
  // The rescan after this drops the folder from the index, so the id in the scene's note leads
  // nowhere and the manuscript root takes its place.
  std::filesystem::remove_all(p.root() / "manuscript/Part");
  p.rescan();
  ASSERT_TRUE(trash::restore_node(p.handle(), scene));
  EXPECT_EQ(p.index().entries.at(scene).path, "manuscript/Scene.md");
  EXPECT_EQ(order_on_disk(p, "manuscript"), (std::vector<std::string>{first, scene}));
  // The note goes away even though the folder it named was not used.
  EXPECT_FALSE(trashed_from_on_disk(p, "manuscript/Scene.md"));
}

TEST(BinderRestore, ACodexEntryGoesBackToItsKindFolderMadeAgain) {
  BinderProject p;
  p.put("codex/custom/ships/Wave.md", "---\nid: wave\ntitle: Wave\n---\nA ship.\n");
  p.put("codex/characters/Ana.md", "---\nid: ana\ntitle: Ana\n---\n");
  p.rescan();
  ASSERT_TRUE(trash::trash_node(p.handle(), "wave"));
  // For Codex entries the note names the kind and not a folder id. An id would be lost with the
  // folder, while the kind is enough to work out the path and make the folder again.
  EXPECT_EQ(trashed_from_on_disk(p, "trash/Wave.md"), "codex-custom-ships");
  ASSERT_TRUE(trash::trash_node(p.handle(), "ana"));
  EXPECT_EQ(trashed_from_on_disk(p, "trash/Ana.md"), "codex-character");
  std::filesystem::remove_all(p.root() / "codex/custom/ships");
  p.rescan();

  ASSERT_TRUE(trash::restore_node(p.handle(), "wave"));
  EXPECT_EQ(p.index().entries.at("wave").path, "codex/custom/ships/Wave.md");
  EXPECT_TRUE(p.read("codex/custom/ships/Wave.md").ends_with("A ship.\n"));
  // Here the kind folder still exists, and the entry simply goes back into it.
  ASSERT_TRUE(trash::restore_node(p.handle(), "ana"));
  EXPECT_EQ(p.index().entries.at("ana").path, "codex/characters/Ana.md");
}

}  // namespace
}  // namespace zazuv
