/*
 * Checks how items leave the trash for good: which ids may be deleted, which ids go with them, and
 * what happens to the files on disk. The first test works on the index after a real trash
 * operation; the others put files straight on disk and call delete_path with a path, a history
 * lookup or none, a folder for kept copies and a list that receives the paths of those copies.
 * With a lookup, a file is removed outright only when the history holds the same bytes, and is
 * otherwise moved to the kept folder.
 */
#include "core/project/binder/trash_delete.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/project/binder/binder_create.hpp"
#include "core/project/binder/binder_trash.hpp"
#include "core/project/binder_fixture.hpp"
#include "core/project/project_files.hpp"

namespace zazuv {
namespace {

using testing::BinderProject;
using testing::make_node;
using testing::FaultOp;

TEST(TrashItems, OnlyTopLevelTrashItemsQualifyAndTheirSubtreesGoWithThem) {
  BinderProject p;
  const std::string part = make_node(p, p.manuscript(), NodeKind::folder, "Part");
  // Inner is made before After, so that the document inside Inner shows whether the ids are
  // collected depth first.
  const std::string inner = make_node(p, part, NodeKind::folder, "Inner");
  const std::string deep = make_node(p, inner, NodeKind::doc, "Deep");
  const std::string after = make_node(p, part, NodeKind::doc, "After");
  const std::string live = make_node(p, p.manuscript(), NodeKind::doc, "Live");
  // Only Part is trashed by name; its descendants move along with it and keep their ids.
  ASSERT_TRUE(trash::trash_node(p.handle(), part));

  auto top = trash::require_top_level_item(p.index(), part);
  ASSERT_TRUE(top);
  EXPECT_EQ((*top)->path, "trash/Part");
  struct Case {
    std::string id, message;
  };
  // Each id fails for its own reason: the manuscript root and a live document aren't in the trash,
  // while Deep is, but below a trashed folder that has to be deleted as a whole.
  const Case cases[] = {
      {p.manuscript(), p.manuscript() + " is not in the trash"},
      {live, live + " is not in the trash"},
      {deep, deep + " is inside a trashed folder: delete the folder"},
  };
  for (const Case& c : cases) {
    auto r = trash::require_top_level_item(p.index(), c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.message);
  }
  EXPECT_EQ(trash::require_top_level_item(p.index(), "nobody").error().kind(), CoreError::Kind::NotFound);

  std::vector<std::string> ids;
  trash::collect_subtree_ids(p.index(), part, ids);
  // A parent comes before its children and a subtree is finished before the next sibling: Deep,
  // two levels down, stands before After.
  EXPECT_EQ(ids, (std::vector<std::string>{part, inner, deep, after}));
  ids.clear();
  trash::collect_subtree_ids(p.index(), "nobody", ids);
  // An id without an entry is still listed itself, so the result isn't empty.
  EXPECT_EQ(ids, std::vector<std::string>{"nobody"});
}

TEST(TrashDeletePath, WithoutHistoryEverythingGoesFolderFilesLast) {
  BinderProject p;
  // The project isn't rescanned after these files are written, so the index doesn't know them:
  // delete_path goes by what is on disk.
  p.put("trash/Part/_folder.yaml", "id: part\n");
  p.put("trash/Part/a.md", "a\n");
  p.put("trash/Part/Inner/_folder.yaml", "id: inner\n");
  p.put("trash/Part/Inner/z.md", "z\n");
  p.put("manuscript/outside.md", "stays\n");
  // Following this link would delete the live manuscript. The link itself has to go, or the folder
  // could not be removed.
  std::filesystem::create_symlink(p.root() / "manuscript", p.root() / "trash/Part/link");
  std::vector<std::string> removed;
  // The hook runs before each file removal, while the path is still there, and records the order.
  p.fa->before(FaultOp::RemoveFile, [&](const std::filesystem::path& path) {
    removed.push_back(std::filesystem::relative(path, p.root()).generic_string());
  });
  std::vector<std::string> kept;
  // Without a history lookup there is nothing to compare with, so no copies are made and kept
  // stays empty.
  ASSERT_TRUE(trash::delete_path(p.store(), "trash/Part", std::nullopt, ".zazuv/kept/now", kept));
  EXPECT_FALSE(p.exists("trash/Part"));
  EXPECT_TRUE(p.exists("trash"));
  EXPECT_EQ(p.read("manuscript/outside.md"), "stays\n");
  EXPECT_TRUE(kept.empty());
  // Entries go by name, with Inner before a.md, but _folder.yaml waits until the end of its
  // folder. A deletion that stops halfway thus leaves the folder its id. The link isn't in the
  // list, as it doesn't pass through this hook.
  EXPECT_EQ(removed, (std::vector<std::string>{"trash/Part/Inner/z.md", "trash/Part/Inner/_folder.yaml",
                                               "trash/Part/a.md", "trash/Part/_folder.yaml"}));
  // A path that is gone already is done.
  EXPECT_TRUE(trash::delete_path(p.store(), "trash/Part", std::nullopt, ".zazuv/kept/now", kept));
}

TEST(TrashDeletePath, NeverTouchesAPathOutsideTheTrash) {
  BinderProject p;
  p.put("manuscript/a.md", "a\n");
  std::vector<std::string> kept;
  // The second path starts with trash/ but climbs out again, the next two name the trash itself
  // and no item in it, and the last only shares its first letters.
  for (std::string_view path : {"manuscript/a.md", "trash/../manuscript/a.md", "trash", "trash/", "trashy/a.md"}) {
    auto r = trash::delete_path(p.store(), path, std::nullopt, ".zazuv/kept/now", kept);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
  }
  EXPECT_EQ(p.read("manuscript/a.md"), "a\n");
}

TEST(TrashDeletePath, FilesTheHistoryDoesNotHoldAsTheyAreAreKept) {
  BinderProject p;
  p.put("trash/Part/_folder.yaml", "id: part\n");
  p.put("trash/Part/held.md", "held\n");
  p.put("trash/Part/notes.draft.txt", "not held\n");
  p.put("trash/loose", "no extension\n");
  // The name is already taken, so the new copy gets a number before its last extension:
  // notes.draft-2.txt. The earlier copy must not be overwritten.
  p.put(".zazuv/kept/now/Part/notes.draft.txt", "an earlier copy\n");
  p.put("trash/Part/changed.md", "written since\n");
  // Opening a pipe for reading blocks until something writes to it, so a comparison that read this
  // one would hang the test.
  ASSERT_EQ(::mkfifo((p.root() / "trash/Part/pipe").c_str(), 0600), 0);
  // The history holds changed.md and the pipe's path too, but with other bytes.
  const std::map<std::string, std::string> held{{"trash/Part/_folder.yaml", "id: part\n"},
                                                {"trash/Part/held.md", "held\n"},
                                                {"trash/Part/changed.md", "older\n"},
                                                {"trash/Part/pipe", "a file once\n"}};
  std::vector<std::string> asked;
  // Stands in for the history: an unknown path differs, a missing file is gone, and only equal
  // bytes are the same. A read error is passed on through TRY.
  const trash::HeldAsIs history = [&](const ProjectFiles& files,
                                      std::string_view path) -> Result<history::HeadMatch> {
    asked.emplace_back(path);
    auto it = held.find(std::string(path));
    if (it == held.end()) return history::HeadMatch::differs;
    const std::optional<std::string> bytes = TRY(project::read_optional(files, path));
    if (!bytes) return history::HeadMatch::gone;
    return *bytes == it->second ? history::HeadMatch::same : history::HeadMatch::differs;
  };
  std::vector<std::string> kept;
  std::string log = testing::capture_stderr([&] {
    // Both calls share the kept folder and the list. The leading trash/ is dropped from the copy's
    // path, so trash/Part/changed.md becomes Part/changed.md below the kept folder.
    ASSERT_TRUE(trash::delete_path(p.store(), "trash/Part", history, ".zazuv/kept/now", kept));
    ASSERT_TRUE(trash::delete_path(p.store(), "trash/loose", history, ".zazuv/kept/now", kept));
  });
  EXPECT_FALSE(p.exists("trash/Part"));
  // In the order they were made: the folder's entries by name, then the next item.
  EXPECT_EQ(kept, (std::vector<std::string>{".zazuv/kept/now/Part/changed.md", ".zazuv/kept/now/Part/notes.draft-2.txt",
                                            ".zazuv/kept/now/Part/pipe", ".zazuv/kept/now/loose"}));
  // The pipe is kept as it is, never handed over to be compared.
  EXPECT_EQ(std::ranges::count(asked, "trash/Part/pipe"), 0) << ::testing::PrintToString(asked);
  EXPECT_TRUE(std::filesystem::is_fifo(p.root() / ".zazuv/kept/now/Part/pipe"));
  EXPECT_EQ(p.read(".zazuv/kept/now/Part/changed.md"), "written since\n");
  EXPECT_EQ(p.read(".zazuv/kept/now/Part/notes.draft-2.txt"), "not held\n");
  EXPECT_EQ(p.read(".zazuv/kept/now/Part/notes.draft.txt"), "an earlier copy\n");
  EXPECT_EQ(p.read(".zazuv/kept/now/loose"), "no extension\n");
  // The bytes of held.md match the history, so it is deleted without a copy.
  EXPECT_FALSE(p.exists(".zazuv/kept/now/Part/held.md"));
  EXPECT_NE(log.find("trash/Part/notes.draft.txt isn't in History: kept as .zazuv/kept/now/Part/notes.draft-2.txt"),
            std::string::npos)
      << log;
}

TEST(TrashDeletePath, AFailureStopsAtTheFirstEntry) {
  BinderProject p;
  p.put("trash/Part/a.md", "a\n");
  p.put("trash/Part/b.md", "b\n");
  // Only the first removal fails. One for b.md would succeed, so b.md still being there shows that
  // nothing was tried after the error.
  p.fa->fail_times(FaultOp::RemoveFile, 1, IoError::from_errno(EACCES));
  std::vector<std::string> kept;
  auto r = trash::delete_path(p.store(), "trash/Part", std::nullopt, ".zazuv/kept/now", kept);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_TRUE(p.exists("trash/Part/a.md"));
  EXPECT_TRUE(p.exists("trash/Part/b.md"));
}

}  // namespace
}  // namespace zazuv
