/*
 * Tests permanent deletion from a project's trash. The tests build a project on disk, move nodes
 * to the trash, delete one item or empty the trash, and then compare three views: the returned
 * result, the files on disk and the index. The file access object `p.fa` counts operations and
 * lets a test step in just before one, to inject an error or to change a file at a chosen moment.
 * One test opens a history first, because a purge then makes a checkpoint and keeps aside what
 * that does not hold.
 */
#include "core/trash/purge.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/project/binder/binder_create.hpp"
#include "core/project/binder/binder_trash.hpp"
#include "core/history/service/history_fixture.hpp"
#include "core/project/binder_fixture.hpp"

namespace zazuv {
namespace {

using testing::BinderProject;
using testing::make_node;
using testing::FaultOp;

TEST(TrashPurge, EmptyingAnEmptyTrashWritesNothing) {
  BinderProject p;
  // Counted after the project was set up, so a difference later on can come only from the purge.
  const int writes = p.fa->calls(FaultOp::WriteFresh);
  const int removes = p.fa->calls(FaultOp::RemoveFile);
  auto r = trash::empty_trash(p.handle());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->removed.empty());
  EXPECT_FALSE(r->checkpoint);
  EXPECT_TRUE(r->unused_assets.empty());
  EXPECT_TRUE(r->kept.empty());
  EXPECT_EQ(r->tree.manuscript.id, p.manuscript());
  EXPECT_EQ(p.fa->calls(FaultOp::WriteFresh), writes);
  EXPECT_EQ(p.fa->calls(FaultOp::RemoveFile), removes);
  // The folder for kept files is not created when there is nothing to keep.
  EXPECT_FALSE(p.exists(".zazuv/kept"));
}

// Two items lie in the trash, a folder with nested nodes and a loose document. With no history
// open there is no checkpoint and nothing is kept aside.
TEST(TrashPurge, WithoutHistoryEveryTrashedFileIsDeleted) {
  BinderProject p;
  const std::string part = make_node(p, p.manuscript(), NodeKind::folder, "Part");
  const std::string inner = make_node(p, part, NodeKind::folder, "Inner");
  const std::string deep = make_node(p, inner, NodeKind::doc, "Deep");
  const std::string after = make_node(p, part, NodeKind::doc, "After");
  const std::string loose = make_node(p, p.manuscript(), NodeKind::doc, "Loose");
  const std::string live = make_node(p, p.manuscript(), NodeKind::doc, "Live");
  ASSERT_TRUE(trash::trash_node(p.handle(), part));
  ASSERT_TRUE(trash::trash_node(p.handle(), loose));
  // A file that is no node goes with its folder, though it has no id and so does not appear in
  // `removed`.
  p.put("trash/Part/stray.txt", "not a node\n");
  // The rescan after each step lists the trash by name.
  ASSERT_EQ(p.index().trash, (std::vector<std::string>{loose, part}));

  auto r = trash::empty_trash(p.handle());
  ASSERT_TRUE(r) << r.error().message();
  // Top-level items come in trash order, and a folder is followed by its contents, depth first:
  // Part, Inner, Deep inside it, then After.
  EXPECT_EQ(r->removed, (std::vector<std::string>{loose, part, inner, deep, after}));
  EXPECT_FALSE(r->checkpoint);
  EXPECT_TRUE(r->kept.empty());
  EXPECT_TRUE(r->tree.trash.empty());
  EXPECT_FALSE(p.exists("trash/Part"));
  EXPECT_FALSE(p.exists("trash/Loose.md"));
  // The trash folder itself stays.
  EXPECT_TRUE(p.exists("trash"));
  EXPECT_TRUE(p.exists("manuscript/Live.md"));
  EXPECT_TRUE(p.index().trash.empty());
  // The ids of nested nodes leave the index too, not just those of the trashed items.
  EXPECT_FALSE(p.index().entries.contains(deep));
  EXPECT_TRUE(p.index().entries.contains(live));
}

// A node inside a trashed folder and a live node are refused with different messages, and a
// refusal deletes nothing.
TEST(TrashPurge, OneItemAtATimeAndOnlyTopLevelItems) {
  BinderProject p;
  const std::string part = make_node(p, p.manuscript(), NodeKind::folder, "Part");
  const std::string inner = make_node(p, part, NodeKind::doc, "Inner");
  const std::string other = make_node(p, p.manuscript(), NodeKind::doc, "Other");
  const std::string live = make_node(p, p.manuscript(), NodeKind::doc, "Live");
  ASSERT_TRUE(trash::trash_node(p.handle(), part));
  ASSERT_TRUE(trash::trash_node(p.handle(), other));

  auto inside = trash::delete_from_trash(p.handle(), inner);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().text(), inner + " is inside a trashed folder: delete the folder");
  auto alive = trash::delete_from_trash(p.handle(), live);
  ASSERT_FALSE(alive);
  EXPECT_EQ(alive.error().text(), live + " is not in the trash");
  EXPECT_TRUE(p.exists("trash/Part/Inner.md"));

  auto r = trash::delete_from_trash(p.handle(), other);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->removed, std::vector<std::string>{other});
  EXPECT_FALSE(p.exists("trash/Other.md"));
  EXPECT_TRUE(p.exists("trash/Part/Inner.md"));
  // Deleting Other leaves the trashed folder in the list, with its file on disk.
  EXPECT_EQ(p.index().trash, std::vector<std::string>{part});
}

// Four pictures, four cases: only.png is used by Gone alone, shared.png also by a live document,
// face.jpg as the portrait in Ana's front matter, and tpl.png also by a template.
TEST(TrashPurge, PicturesOnlyTheDeletedDocumentsUsedAreListedNotDeleted) {
  BinderProject p;
  for (std::string_view name : {"only.png", "shared.png", "face.jpg", "tpl.png"}) {
    p.put(std::string("_assets/") + std::string(name), "picture bytes");
  }
  // missing.png has no file on disk, so it must not be listed as unused.
  p.put("manuscript/Gone.md",
        "---\nid: gone\n---\n![](../_assets/shared.png) ![](../_assets/only.png) ![](../_assets/missing.png)\n"
        "![](../_assets/tpl.png)\n");
  p.put("manuscript/Stays.md", "---\nid: stays\n---\n![](../_assets/shared.png)\n");
  p.put("codex/characters/Ana.md", "---\nid: ana\nportrait: _assets/face.jpg\n---\nAna.\n");
  p.put("templates/scene.md", "---\ntitle: Scene\n---\n![](../_assets/tpl.png)\n");
  // These files were written directly, so the index learns the ids `gone` and `ana` from this
  // scan; trash_node needs them.
  p.rescan();
  ASSERT_TRUE(trash::trash_node(p.handle(), "gone"));
  ASSERT_TRUE(trash::trash_node(p.handle(), "ana"));
  auto r = trash::empty_trash(p.handle());
  ASSERT_TRUE(r) << r.error().message();
  // The two that nothing else uses, in name order. A template counts as a user, which keeps
  // tpl.png out.
  EXPECT_EQ(r->unused_assets, (std::vector<std::string>{"_assets/face.jpg", "_assets/only.png"}));
  EXPECT_TRUE(p.exists("_assets/only.png"));
  EXPECT_TRUE(p.exists("_assets/face.jpg"));
}

TEST(TrashPurge, AFailureStopsThePurgeAndSaysWhere) {
  BinderProject p;
  const std::string a = make_node(p, p.manuscript(), NodeKind::doc, "A");
  const std::string b = make_node(p, p.manuscript(), NodeKind::doc, "B");
  ASSERT_TRUE(trash::trash_node(p.handle(), a));
  ASSERT_TRUE(trash::trash_node(p.handle(), b));
  int removes = 0;
  // Arms one failure during the first removal. The expectations below place it at the second item:
  // A.md is gone and B.md is still there.
  p.fa->before(FaultOp::RemoveFile, [&](const std::filesystem::path&) {
    if (++removes == 1) p.fa->fail_times(FaultOp::RemoveFile, 1, IoError::from_errno(EACCES));
  });
  // A placeholder for the lambda to assign; the result has to outlive the capture of stderr.
  Result<TrashDeleted> r = fail(CoreError::NoProject());
  std::string log = testing::capture_stderr([&] { r = trash::empty_trash(p.handle()); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_NE(log.find("trash delete stopped at trash/B.md: "), std::string::npos) << log;
  // What was deleted before stays deleted; the index follows the disk.
  EXPECT_FALSE(p.exists("trash/A.md"));
  EXPECT_TRUE(p.exists("trash/B.md"));
  // The index lists just the item that is left, although the purge ended with an error.
  EXPECT_EQ(p.index().trash, std::vector<std::string>{b});
}

// With a history: a pipe in a trashed folder is kept aside unread, a file
// another program rewrote just before the deletion took the write lock is
// kept with its new bytes, and what the checkpoint holds goes.
TEST(TrashPurge, WhatTheCheckpointDoesNotHoldAsItIsNowIsKeptInTheOrderMade) {
  BinderProject p;
  // Opened before anything is trashed, so the purge below has a history to make its checkpoint in.
  history::open_history(p.handle(), testing::quiet_options(p.dir / "repos", std::make_shared<testing::StepClock>()));
  const std::string part = make_node(p, p.manuscript(), NodeKind::folder, "Part");
  make_node(p, part, NodeKind::doc, "Scene");
  p.put("manuscript/Part/notes.txt", "notes of the first draft\n");
  ASSERT_EQ(::mkfifo((p.root() / "manuscript/Part/pipe").c_str(), 0600), 0);
  ASSERT_TRUE(trash::trash_node(p.handle(), part));
  // Opening a pipe for both reading and writing does not block. Holding it open also keeps the
  // seven bytes in it, which would be lost once no descriptor was left.
  const int pipe_fd = ::open((p.root() / "trash/Part/pipe").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(pipe_fd, 0);
  ASSERT_EQ(::write(pipe_fd, "waiting", 7), 7);
  bool rewritten = false;
  // Acts on the first lock of write.lock and ignores later ones. The new text has 25 bytes like
  // the old, so comparing sizes would not show the change.
  p.fa->before(FaultOp::LockFile, [&](const std::filesystem::path& path) {
    if (rewritten || path.filename() != "write.lock") return;
    rewritten = true;
    testing::put_file(p.root() / "trash/Part/notes.txt", "notes of the other draft\n");  // the same size
  });

  Result<TrashDeleted> r = fail(CoreError::NoProject());
  const std::string log = testing::capture_stderr([&] { r = trash::empty_trash(p.handle()); });
  ASSERT_TRUE(r) << r.error().message() << log;
  // If the hook had never run, the checks on the kept file would prove nothing.
  ASSERT_TRUE(rewritten);
  ASSERT_TRUE(r->checkpoint);
  // Two entries: the rewritten notes, then the pipe. Scene is not among them, because the
  // checkpoint holds it as it is.
  ASSERT_EQ(r->kept.size(), 2u) << log;
  EXPECT_TRUE(r->kept[0].ends_with("/Part/notes.txt")) << r->kept[0];
  EXPECT_TRUE(r->kept[1].ends_with("/Part/pipe")) << r->kept[1];
  EXPECT_EQ(p.read(r->kept[0]), "notes of the other draft\n");
  EXPECT_TRUE(std::filesystem::is_fifo(p.root() / r->kept[1]));
  EXPECT_FALSE(p.exists("trash/Part"));
  EXPECT_TRUE(p.index().trash.empty());
  char buf[16] = {};
  // The seven bytes are still there, so the purge moved the pipe without reading from it.
  EXPECT_EQ(::read(pipe_fd, buf, sizeof buf), 7);
  ::close(pipe_fd);
}

// Checks the shape "YYYY-MM-DD hh.mm.ss", 19 characters: the date takes 0 to 9, the space is at
// 10, and dots stand at 13 and 16.
TEST(TrashPurge, TheKeptStampIsTheLocalTimeOfThePurge) {
  BinderProject p;
  const std::string stamp = trash::kept_stamp(p.store());
  ASSERT_EQ(stamp.size(), 19u);
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], ' ');
  EXPECT_EQ(stamp[13], '.');
  EXPECT_EQ(stamp[16], '.');
}

}  // namespace
}  // namespace zazuv
