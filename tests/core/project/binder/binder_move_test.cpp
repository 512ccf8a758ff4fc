/*
 * Checks three ways of changing an existing node: giving it a new title, bringing its file name in
 * line with the title, and moving it to another parent or place. Titles live in front matter or in
 * _folder.yaml, so a rename edits text and leaves the path alone, while rename_file and a move to
 * another parent change paths. After each success the tests compare the disk, the index and often
 * the returned tree. Counters on writes and moves show when an operation had nothing to do or was
 * refused.
 */
#include "core/project/binder/binder_move.hpp"

#include <gtest/gtest.h>

#include "core/project/binder/binder_create.hpp"
#include "core/project/binder/binder_trash.hpp"
#include "core/project/binder/binder_tree.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/binder_fixture.hpp"

namespace zazuv {
namespace {

using testing::BinderProject;
using testing::make_node;
using testing::order_on_disk;
using testing::FaultOp;

TEST(BinderRename, OnlyTheTitleLineChanges) {
  BinderProject p;
  // The YAML comment and the mood key stand for text that the rename does not understand and must
  // carry through unchanged, which is why the whole file is compared below.
  p.put("manuscript/draft.md", "---\nid: d1\n# keep me\ntitle: Old\nmood: grim\n---\nBody text.\n");
  p.rescan();
  auto tree = binder::rename_node(p.handle(), "d1", " New ");
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(p.read("manuscript/draft.md"), "---\nid: d1\n# keep me\ntitle: New\nmood: grim\n---\nBody text.\n");
  EXPECT_EQ(binder::node_title(p.index().entries.at("d1")), "New");
  EXPECT_EQ(tree->manuscript.children.at(0).title, "New");

  // The same title again writes nothing and still answers with the tree.
  const int writes = p.fa->calls(FaultOp::WriteFresh);
  // Blanks around a title are cut off first, so " New " was stored as "New" and this call finds no
  // difference.
  ASSERT_TRUE(binder::rename_node(p.handle(), "d1", "New"));
  EXPECT_EQ(p.fa->calls(FaultOp::WriteFresh), writes);

  auto blank = binder::rename_node(p.handle(), "d1", "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "the title is empty");
}

TEST(BinderRename, ATitleTheEditorCannotTouchRewritesTheBlock) {
  BinderProject p;
  // The title is a block scalar spread over two lines, so replacing a single line would leave "
  // Old" behind. The whole front matter is written anew instead, and a log line says so, since
  // such a rewrite may change more than the title.
  p.put("manuscript/s.md", "---\nid: s1\ntitle: |\n  Old\nmood: grim\n---\nBody\n");
  p.rescan();
  std::string log = testing::capture_stderr([&] { ASSERT_TRUE(binder::rename_node(p.handle(), "s1", "New")); });
  EXPECT_NE(log.find("manuscript/s.md: frontmatter re-serialised"), std::string::npos) << log;
  EXPECT_EQ(p.read("manuscript/s.md"), "---\nid: s1\ntitle: New\nmood: grim\n---\nBody\n");
}

TEST(BinderRename, AFolderWithoutFolderFileGetsOneUnlessTheFirstSyncWaits) {
  BinderProject p;
  p.mkdir("manuscript/Part");
  p.put("manuscript/Part/a.md", "---\nid: a1\n---\n");
  p.rescan();
  const std::string part = p.id_at("manuscript/Part");
  // The index still holds the folder's id and children after the file is gone. No rescan follows,
  // so the rename has to work from what the index remembers.
  std::filesystem::remove(p.root() / "manuscript/Part/_folder.yaml");

  // While the first sync is pending the folder file may still be on its way, so writing one now
  // could compete with it. The call answers busy and leaves the disk alone, and the caller can try
  // again.
  p.store().first_sync_pending = true;
  auto busy = binder::rename_node(p.handle(), part, "Part One");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), CoreError::Kind::BusyMessage);
  EXPECT_EQ(busy.error().text(), "this folder waits for the first sync to finish; try again in a moment");
  EXPECT_FALSE(p.exists("manuscript/Part/_folder.yaml"));

  p.store().first_sync_pending = false;
  ASSERT_TRUE(binder::rename_node(p.handle(), part, "Part One"));
  auto meta = binder::parse_folder_file(p.read("manuscript/Part/_folder.yaml"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->front.id, part);
  EXPECT_EQ(meta->front.title, "Part One");
  // The new file is filled from the index and not only with the title: losing the id or the order
  // here would make the folder a different node or shuffle its children.
  EXPECT_EQ(meta->order, std::vector<std::string>{"a1"});
  EXPECT_EQ(binder::node_title(p.at("manuscript/Part")), "Part One");
}

TEST(BinderRename, CodexAndResearchFoldersAreRefused) {
  BinderProject p;
  p.mkdir("codex/characters");
  p.mkdir("research");
  p.rescan();
  struct Case {
    std::string path;
    std::string rename;
    std::string rename_file;
  };
  const Case cases[] = {
      {"codex/characters", "Codex folders have no metadata", "Codex and research folders keep their names"},
      {"research", "the research folder has no metadata", "Codex and research folders keep their names"},
  };
  // The two operations refuse for different reasons, one because there is no title to store, the
  // other because the folder's name is fixed, so each has its own text.
  for (const Case& c : cases) {
    auto r = binder::rename_node(p.handle(), p.id_at(c.path), "X");
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.rename);
    auto f = project::rename_file(p.handle(), p.id_at(c.path));
    ASSERT_FALSE(f) << c.path;
    EXPECT_EQ(f.error().text(), c.rename_file);
  }
  auto root = project::rename_file(p.handle(), p.manuscript());
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().text(), "the manuscript folder keeps its name");
}

TEST(BinderRenameFile, TheFileTakesTheNameItsTitleCallsFor) {
  BinderProject p;
  // Both documents carry one title, so whichever is renamed second has to settle for a numbered
  // name.
  p.put("manuscript/draft.md", "---\nid: d1\ntitle: Scene Two\n---\nkeep\n");
  p.put("manuscript/other.md", "---\nid: o1\ntitle: Scene Two\n---\n");
  p.rescan();
  ASSERT_TRUE(project::rename_file(p.handle(), "d1"));
  EXPECT_EQ(p.index().entries.at("d1").path, "manuscript/Scene Two.md");
  EXPECT_TRUE(p.read("manuscript/Scene Two.md").ends_with("keep\n"));
  EXPECT_FALSE(p.exists("manuscript/draft.md"));

  ASSERT_TRUE(project::rename_file(p.handle(), "o1"));
  EXPECT_EQ(p.index().entries.at("o1").path, "manuscript/Scene Two-2.md");
  // Already under the clash form: nothing changes.
  const int moves = p.fa->calls(FaultOp::RenameNoreplace);
  // "Scene Two-2.md" already fits the title as long as "Scene Two.md" is taken. If the file's own
  // name were counted as a clash, every call would move it on to another number.
  ASSERT_TRUE(project::rename_file(p.handle(), "o1"));
  EXPECT_EQ(p.fa->calls(FaultOp::RenameNoreplace), moves);
  EXPECT_EQ(p.index().entries.at("o1").path, "manuscript/Scene Two-2.md");
}

TEST(BinderMove, AFolderMovesWithItsContentsAndBothOrdersChange) {
  BinderProject p;
  const std::string root = p.manuscript();
  const std::string part = make_node(p, root, NodeKind::folder, "Part");
  const std::string inner = make_node(p, part, NodeKind::folder, "Inner");
  const std::string scene = make_node(p, inner, NodeKind::doc, "Scene");
  const std::string other = make_node(p, root, NodeKind::folder, "Other");
  const std::string sibling = make_node(p, other, NodeKind::doc, "Sibling");
  // This file differs from "Part" only in case and has no extension, so it clashes with the folder
  // name. It is put there without a rescan, so the clash has to be seen on disk.
  p.put("manuscript/Other/part", "a plain file that takes the name\n");

  auto tree = binder::move_node(p.handle(), part, other, 0);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(p.index().entries.at(part).path, "manuscript/Other/Part-2");
  // The folder moves as a whole, but the index stores full paths, so the path of each node below
  // it has to be rewritten too.
  EXPECT_EQ(p.index().entries.at(inner).path, "manuscript/Other/Part-2/Inner");
  EXPECT_EQ(p.index().entries.at(scene).path, "manuscript/Other/Part-2/Inner/Scene.md");
  EXPECT_EQ(p.read("manuscript/Other/part"), "a plain file that takes the name\n");
  // The old parent must forget the node and the new one list it first, as index 0 asks, ahead of
  // Sibling.
  EXPECT_EQ(order_on_disk(p, "manuscript"), std::vector<std::string>{other});
  EXPECT_EQ(order_on_disk(p, "manuscript/Other"), (std::vector<std::string>{part, sibling}));
  EXPECT_EQ(p.index().entries.at(other).children, (std::vector<std::string>{part, sibling}));
  ASSERT_NE(binder::find_node(tree->manuscript, scene), nullptr);
  EXPECT_EQ(binder::find_node(tree->manuscript, scene)->path, "manuscript/Other/Part-2/Inner/Scene.md");
}

TEST(BinderMove, WithinItsParentOnlyTheOrderIsWritten) {
  BinderProject p;
  const std::string root = p.manuscript();
  const std::string a = make_node(p, root, NodeKind::doc, "A");
  const std::string b = make_node(p, root, NodeKind::doc, "B");
  const std::string c = make_node(p, root, NodeKind::doc, "C");
  const int moves = p.fa->calls(FaultOp::RenameNoreplace);
  // Taking C out leaves A, B, and index 0 then gives C, A, B. The parent stays the same, so no
  // file has to move.
  ASSERT_TRUE(binder::move_node(p.handle(), c, root, 0));
  EXPECT_EQ(order_on_disk(p, "manuscript"), (std::vector<std::string>{c, a, b}));
  EXPECT_EQ(p.fa->calls(FaultOp::RenameNoreplace), moves);

  const int writes = p.fa->calls(FaultOp::WriteFresh);
  // The order is now C, A, B. A already stands at index 1, and 99 is cut back to the end, where B
  // already is, so neither call changes anything and nothing is written.
  ASSERT_TRUE(binder::move_node(p.handle(), a, root, 1));
  ASSERT_TRUE(binder::move_node(p.handle(), b, root, 99));
  EXPECT_EQ(p.fa->calls(FaultOp::WriteFresh), writes);
  EXPECT_EQ(p.index().entries.at(root).children, (std::vector<std::string>{c, a, b}));
}

TEST(BinderMove, Refusals) {
  BinderProject p;
  const std::string root = p.manuscript();
  const std::string part = make_node(p, root, NodeKind::folder, "Part");
  const std::string inner = make_node(p, part, NodeKind::folder, "Inner");
  const std::string doc = make_node(p, root, NodeKind::doc, "Doc");
  const std::string gone = make_node(p, root, NodeKind::folder, "Gone");
  const std::string binned = make_node(p, root, NodeKind::doc, "Binned");
  ASSERT_TRUE(trash::trash_node(p.handle(), gone));
  ASSERT_TRUE(trash::trash_node(p.handle(), binned));
  p.mkdir("codex/characters");
  p.put("codex/characters/Ana.md", "---\nid: ana\n---\n");
  p.mkdir("research");
  p.put("research/note.md", "---\nid: note\n---\n");
  p.rescan();
  struct Case {
    std::string id, parent, message;
  };
  // Codex and research are closed in both directions, for nodes leaving and for nodes coming in,
  // with the same message. The last two cases cover a move into a descendant and into the folder
  // itself; either would cut the branch off from the root.
  const Case cases[] = {
      {root, part, "the manuscript root cannot move"},
      {"ana", root, "Codex entries move with codex_set (kind)"},
      {doc, p.id_at("codex/characters"), "Codex entries move with codex_set (kind)"},
      {"note", root, "research notes stay in research/ (research_remove)"},
      {doc, p.id_at("research"), "research notes stay in research/ (research_remove)"},
      {binned, root, binned + " is in the trash; restore it"},
      {doc, gone, gone + " is in the trash"},
      {part, doc, doc + " is not a folder"},
      {part, inner, "cannot move a folder into itself"},
      {part, part, "cannot move a folder into itself"},
  };
  // Creating and trashing above have written files, so the count starts here.
  const int writes = p.fa->calls(FaultOp::WriteFresh);
  for (const Case& c : cases) {
    auto r = binder::move_node(p.handle(), c.id, c.parent, 0);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
  }
  EXPECT_EQ(p.fa->calls(FaultOp::WriteFresh), writes);
  // An unknown id is told apart from a refused move by the kind of error.
  EXPECT_EQ(binder::move_node(p.handle(), "nobody", root, 0).error().kind(), CoreError::Kind::NotFound);
}

}  // namespace
}  // namespace zazuv
