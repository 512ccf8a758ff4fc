// Snapshots, queries and restores through the history service.

#include <sys/stat.h>

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/unicode.hpp"
#include "core/history/repo/version_reader.hpp"
#include "core/history/service/queries.hpp"
#include "core/history/service/restore.hpp"
#include "core/history/service/history_fixture.hpp"

namespace zazuv {
namespace {

using testing::HistoryProject;
using testing::put_file;
using testing::slurp;
using testing::tree_staged_afresh;

// Both snapshots are made within the same minute, so the second one must get a tag name of its own
// while its title and commit subject are handled as for the first.
TEST(HistorySnapshots, TaggedAnnotatedWithMinuteStampAndSuffix) {
  HistoryProject p;
  p.clock->seconds = 1'700'000'000;  // 2023-11-14 23:13:20 at +01:00
  p.add_doc("One", "Text.\n");
  // The title is tidied before use: outer spaces go and the inner double space becomes one, so "
  // First  draft " is kept as "First draft".
  auto first = history::make_snapshot(p.handle(), std::string("  First  draft "));
  ASSERT_TRUE(first) << first.error().message();
  // A title of spaces alone counts as no title. The version then has none, and the commit subject
  // is the bare "Snapshot" without a colon.
  auto second = history::make_snapshot(p.handle(), std::string("   "));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(first->kind, VersionKind::snapshot);
  EXPECT_EQ(first->title, "First draft");
  EXPECT_FALSE(second->title);
  // Tags carry the local minute, 23:13 here. The second snapshot finds that name taken and gets
  // "-2" appended instead of failing or moving the first tag.
  EXPECT_EQ(p.git_out("tag -l 'snap/*'"), "snap/2023-11-14-2313\nsnap/2023-11-14-2313-2\n");
  // An annotated tag is an object of its own, so git answers "tag". A lightweight tag would answer
  // "commit".
  EXPECT_EQ(p.git_out("cat-file -t snap/2023-11-14-2313"), "tag\n");
  // The ^{commit} suffix steps from the tag object to the commit it points at, since the version
  // id is the commit's hash. Taking 40 characters drops git's newline.
  EXPECT_EQ(p.git_out("rev-parse snap/2023-11-14-2313^{commit}").substr(0, 40), first->id);
  EXPECT_EQ(p.git_out("log --format=%s"), "Snapshot\nSnapshot: First draft\n");
  EXPECT_EQ(p.git("fsck --full").status, 0);
}

// A version id must be a full 40-digit hash of a version that exists. Three entry points are asked
// with each bad id and must give the same message.
TEST(HistoryQueries, BadOrUnknownVersionIdsAreNotFound) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "Text.\n");
  ASSERT_TRUE(p.checkpoint());
  const std::string head = p.git_out("rev-parse HEAD").substr(0, 40);
  // Git itself would resolve HEAD, a branch name or a 39-digit prefix, so these check that ids are
  // not simply handed to it. The others are one digit too long, not hexadecimal, well formed but
  // naming no object, and empty.
  for (const std::string& bad : {head.substr(0, 39), head + "0", std::string("HEAD"), std::string("main"),
                                std::string(40, 'g'), std::string(40, '0'), std::string()}) {
    auto changes = history::list_changes(p.handle(), bad);
    ASSERT_FALSE(changes) << bad;
    EXPECT_EQ(changes.error().message(), "not found: that version") << bad;
    auto restored = history::restore_version(p.handle(), std::nullopt, bad);
    ASSERT_FALSE(restored) << bad;
    EXPECT_EQ(restored.error().message(), "not found: that version") << bad;
    // The document id is a real one here, so the error can only be about the version.
    auto diff = history::compare_versions(p.handle(), id, bad, std::nullopt, DiffGranularity::word);
    ASSERT_FALSE(diff) << bad;
    EXPECT_EQ(diff.error().message(), "not found: that version") << bad;
  }
}

// A document's own list leaves out versions that did not touch it: the checkpoint that only added
// B is in the project's list but not in A's. Snapshots are the exception and stay in.
TEST(HistoryQueries, DocumentListFollowsItsChanges) {
  HistoryProject p;
  const std::string a = p.add_doc("A", "one two three four five\n");
  ASSERT_TRUE(p.checkpoint());
  const std::string b = p.add_doc("B", "other\n");
  ASSERT_TRUE(p.checkpoint());
  p.write(a, "one two three\n");
  ASSERT_TRUE(p.checkpoint());
  // Nothing has changed since the last checkpoint, yet a snapshot is still recorded as a version
  // of its own.
  auto snap = history::make_snapshot(p.handle(), std::nullopt);
  ASSERT_TRUE(snap);
  auto all = history::list_versions(p.handle(), std::nullopt);
  ASSERT_TRUE(all);
  // Three checkpoints and the snapshot.
  EXPECT_EQ(all->size(), 4u);
  auto list = history::list_versions(p.handle(), a);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 3u);  // the snapshot, the edit, the first version
  EXPECT_EQ((*list)[0].kind, VersionKind::snapshot);
  // Deltas are taken against the next older entry. The snapshot holds the same text as the edit
  // before it, so its delta is 0; the edit went from 5 words to 3, which gives -2; the first
  // version counts from nothing, which gives 5.
  EXPECT_EQ((*list)[0].delta.words, 0);
  EXPECT_EQ((*list)[1].counts.words, 3u);
  EXPECT_EQ((*list)[1].delta.words, -2);
  EXPECT_EQ((*list)[2].delta.words, 5);
  EXPECT_FALSE((*list)[2].absent);
  // The root's id is known but belongs to a folder, so the answer is an invalid request and not
  // "not found".
  auto folder = history::list_versions(p.handle(), p.store().index.root);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "invalid request: " + p.store().index.root + " is a folder");
  (void)b;
}

TEST(HistoryQueries, ChangesSinceAVersionListEditedNewAndGoneDocuments) {
  HistoryProject p;
  const std::string kept = p.add_doc("Kept", "same\n");
  const std::string edited = p.add_doc("Edited", "before\n");
  const std::string gone = p.add_doc("Gone", "bye\n");
  const auto v = p.checkpoint();
  ASSERT_TRUE(v);
  // With nothing edited since the checkpoint the call succeeds with an empty list; no changes is
  // not an error.
  auto none = history::list_changes(p.handle(), v->id);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  p.write(edited, "after the change\n");
  const std::string fresh = p.add_doc("Fresh", "new\n");
  // The path is taken while the document is still in the index, because the rescan below drops it
  // from there.
  const std::string gone_path = p.path_of(gone);
  std::filesystem::remove(p.root() / gone_path);
  // The file was removed behind the store's back. Until the folder is read again the index would
  // still list the document as present.
  ASSERT_TRUE(project::rescan(p.store()));
  auto changes = history::list_changes(p.handle(), v->id);
  ASSERT_TRUE(changes) << changes.error().message();
  ASSERT_EQ(changes->size(), 3u);
  // The order is part of what is checked: the edited document, then the new one, and the one that
  // is gone last.
  EXPECT_EQ((*changes)[0].id, edited);
  // Which of the two sides is set tells the kind of change: both for an edited document, no `then`
  // for a new one, no `now` for a deleted one.
  EXPECT_TRUE((*changes)[0].then && (*changes)[0].now);
  EXPECT_EQ((*changes)[1].id, fresh);
  EXPECT_FALSE((*changes)[1].then);
  EXPECT_EQ((*changes)[2].id, gone);
  EXPECT_EQ((*changes)[2].path, gone_path);
  EXPECT_FALSE((*changes)[2].now);
  (void)kept;
}

// Three texts are in play: "old" in the first version, "new" in the second, and "newest" in the
// project only, not yet in any version.
TEST(HistoryQueries, CompareAgainstNowAndBetweenVersions) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "the old text\n");
  const auto v1 = p.checkpoint();
  p.write(id, "the new text\n");
  const auto v2 = p.checkpoint();
  ASSERT_TRUE(v1 && v2);
  p.write(id, "the newest text\n");
  auto between = history::compare_versions(p.handle(), id, v1->id, v2->id, DiffGranularity::word);
  ASSERT_TRUE(between);
  // Compared word by word, "the old text" against "the new text" differs in a single place: one
  // word out, one word in.
  EXPECT_EQ(between->inserted.words, 1u);
  EXPECT_EQ(between->deleted.words, 1u);
  // Without a second version the older text is compared with the document as it stands now,
  // including edits no checkpoint has taken.
  auto now = history::compare_versions(p.handle(), id, v1->id, std::nullopt, DiffGranularity::word);
  ASSERT_TRUE(now);
  std::string new_side;
  for (const DiffOp& op : now->ops) {
    // Kept and inserted pieces joined in order must give back the newer text exactly, line end
    // included. A piece lost or put out of order would show here.
    if (op.kind != DiffOpKind::delete_) new_side += op.text;
  }
  EXPECT_EQ(new_side, "the newest text\n");
  // The version is valid this time, so the message names the document id that was not found.
  auto nowhere = history::compare_versions(p.handle(), "zzzzzzzz", v1->id, std::nullopt, DiffGranularity::word);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message(), "not found: zzzzzzzz");
}

// Commits made with git directly must still be listed, even when their message carries only part
// of what the service writes into its own.
TEST(HistoryQueries, ForeignCommitsReadAsCheckpointsWithCountedWords) {
  HistoryProject p;
  p.add_doc("One", "four words right here\n");
  ASSERT_TRUE(p.checkpoint());
  // The file comes with front matter of its own. Only the body counts towards the words, so it
  // adds two.
  put_file(p.root() / "manuscript/extra.md", "---\nid: extra001\ntitle: Extra\n---\ntwo more\n");
  ASSERT_EQ(p.git("add -A").status, 0);
  // The second -m becomes the last paragraph of the message, where git looks for trailers. The
  // kind given there is not enough to make the commit a snapshot. The identity is passed along
  // because git refuses to commit without one.
  ASSERT_EQ(p.git("-c user.name=x -c user.email=x@x commit -q -m 'by hand' -m 'Zazuv-Kind: Snapshot'").status, 0);
  auto list = history::list_versions(p.handle(), std::nullopt);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].kind, VersionKind::checkpoint);
  EXPECT_FALSE((*list)[0].reason);
  // No counts stand in this message, so they come from the documents in the commit: 4 words in the
  // first plus 2 in the second make 6, and 6 less the previous 4 gives the delta.
  EXPECT_EQ((*list)[0].counts.words, 6u);
  EXPECT_EQ((*list)[0].delta.words, 2);
}

TEST(HistoryWithoutRepository, StatusSaysNotSetUpAndCommandsFail) {
  // Passing false leaves the project without a history repository.
  HistoryProject p(false);
  // Asking for the status succeeds even here and carries the reason in its own error field, while
  // commands that need the repository fail.
  auto status = history::read_status(p.handle());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->enabled);
  EXPECT_EQ(status->error, "history is not set up");
  auto list = history::list_versions(p.handle(), std::nullopt);
  ASSERT_FALSE(list);
  // The error has no path to name, which is why nothing stands between "at" and the colon.
  EXPECT_EQ(list.error().message(), "i/o error at : history is not available");
  auto made = history::make_checkpoint(p.handle(), CheckpointReason::manual);
  ASSERT_FALSE(made);
  EXPECT_FALSE(history::make_snapshot(p.handle(), std::nullopt));
}

TEST(HistoryRestore, NewestVersionRightAfterACheckpointChangesNothing) {
  HistoryProject p;
  p.add_doc("One", "Text.\n");
  const auto v = p.checkpoint();
  ASSERT_TRUE(v);
  // No document id means the whole project. Everything already equals the version, so there is
  // nothing to save beforehand, nothing to write and no restore version to record.
  auto r = history::restore_version(p.handle(), std::nullopt, v->id);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->checkpoint);
  EXPECT_FALSE(r->version);
  EXPECT_TRUE(r->changed.empty());
}

// The restore starts from work that no version holds yet, so it must save that work in a
// checkpoint before it overwrites anything.
TEST(HistoryRestore, WholeProjectComesBackWithCheckpointAndRestoreVersion) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "first words\n");
  const auto v1 = p.checkpoint();
  ASSERT_TRUE(v1);
  p.write(id, "second words\n");
  ASSERT_TRUE(binder::create_node_op(p.handle(), p.store().index.root, NodeKind::folder, "Part", std::nullopt,
                                     std::nullopt, std::nullopt));
  // The new folder's id is read back from the index: it was added without a position and so is the
  // root's last child.
  const std::string part = p.store().index.entries.at(p.store().index.root).children.back();
  auto added = binder::create_node_op(p.handle(), part, NodeKind::doc, "Added", std::nullopt, std::nullopt,
                                      std::nullopt);
  ASSERT_TRUE(added);
  const std::string added_path = p.path_of(added->id);
  // The size is 20 * 1024 * 1024 + 1 bytes.
  put_file(p.root() / "research/big.bin", std::string(20'971'521, 'z'));  // never in history
  ::testing::internal::CaptureStderr();
  auto r = history::restore_version(p.handle(), std::nullopt, v1->id);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->checkpoint);
  EXPECT_EQ(r->checkpoint->reason, CheckpointReason::before_restore);
  ASSERT_TRUE(r->version);
  EXPECT_EQ(r->version->kind, VersionKind::restore);
  // The file holds front matter besides the body, so the old words are searched for and the file
  // is not compared as a whole.
  EXPECT_NE(slurp(p.root() / p.path_of(id)).find("first words"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(p.root() / added_path));
  // The folder was made after the version too. Removing its last document must take the emptied
  // folder along, but the manuscript folder above it stays.
  EXPECT_FALSE(std::filesystem::exists((p.root() / added_path).parent_path()));
  EXPECT_TRUE(std::filesystem::exists(p.root() / "manuscript"));
  // The version does not hold this file either, yet it must not be deleted like the added
  // document: no version has a copy to bring it back from.
  EXPECT_TRUE(std::filesystem::exists(p.root() / "research/big.bin"));
  ASSERT_FALSE(r->changed.empty());
  EXPECT_EQ(r->changed.front().id, id);
  // Newest first: the unsaved edits went into their own version before the restore was recorded,
  // so the restore can itself be taken back.
  EXPECT_EQ(p.git_out("log --format=%s -3"), "Restore\nCheckpoint (before_restore)\nCheckpoint (manual)\n");
  // With --quiet git prints nothing and exits with 0 only if the two trees are equal below this
  // path.
  EXPECT_EQ(p.git("diff --quiet HEAD " + v1->id + " -- manuscript").status, 0);
}

TEST(HistoryRestore, WholeBookLeavesEqualFilesAloneAndPutsBackChangedGoneAndNewOnes) {
  HistoryProject p;
  const std::string same = p.add_doc("Same", "never touched\n");
  const std::string gone = p.add_doc("Gone", "deleted later\n");
  // Enough changed documents that their blob reads, flushes and summaries
  // are shared out.
  std::vector<std::string> changed;
  for (int i = 0; i < 130; ++i) changed.push_back(p.add_doc(fmt::format("Scene {}", i), fmt::format("draft {} of it all\n", i)));
  const auto v1 = p.checkpoint();
  ASSERT_TRUE(v1);
  for (std::size_t i = 0; i < changed.size(); ++i) p.write(changed[i], fmt::format("rewritten {} longer than it was\n", i));
  const std::string gone_path = p.path_of(gone);
  std::filesystem::remove(p.root() / gone_path);
  const std::string added = p.add_doc("Added", "new since then\n");
  const std::string added_path = p.path_of(added);
  ASSERT_TRUE(p.checkpoint());
  // Opened again, the history has read none of the first version's blobs.
  p.reopen();
  // The file's identity is noted before the restore. Equal contents afterwards would not show
  // whether the file had been written again.
  struct stat before {};
  ASSERT_EQ(::stat((p.root() / p.path_of(same)).c_str(), &before), 0);

  auto r = history::restore_version(p.handle(), std::nullopt, v1->id);
  ASSERT_TRUE(r) << r.error().message();

  struct stat after {};
  ASSERT_EQ(::stat((p.root() / p.path_of(same)).c_str(), &after), 0);
  // A file replaced by renaming another over it gets a new inode, and one written in place gets a
  // new modification time. Checking both rules out either kind of rewrite.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // The expected bytes come from git itself, so the restore is not measured by the code it uses.
  auto at_v1 = [&](const std::string& path) { return p.git_out("show '" + v1->id + ":" + path + "'"); };
  EXPECT_EQ(slurp(p.root() / gone_path), at_v1(gone_path));
  for (const std::string& id : changed) EXPECT_EQ(slurp(p.root() / p.path_of(id)), at_v1(p.path_of(id)));
  EXPECT_FALSE(std::filesystem::exists(p.root() / added_path));
  // Without a path limit this covers the whole tree: the added document is out of it and the
  // deleted one is back in.
  EXPECT_EQ(p.git("diff --quiet HEAD " + v1->id).status, 0);
  // An empty status means that files, index and newest version agree and that no temporary file
  // was left in the manuscript.
  EXPECT_EQ(p.git_out("status --porcelain --untracked-files=all -- manuscript"), "");
  // The restore version counts the words of exactly what the first one held.
  const std::string counts = "log -1 '--format=%(trailers:key=Zazuv-Words)%(trailers:key=Zazuv-Chars)' ";
  // The two trailers are printed for both commits and compared as text, so counts carried over
  // from the state before the restore would show.
  EXPECT_EQ(p.git_out(counts + "HEAD"), p.git_out(counts + v1->id));
  std::set<std::string> reported;
  for (const DocChange& c : r->changed) reported.insert(c.id);
  EXPECT_FALSE(reported.contains(same));
  EXPECT_TRUE(reported.contains(gone));
  for (const std::string& id : changed) EXPECT_TRUE(reported.contains(id)) << id;
  // What the open history now knows of each document's versions is what a
  // history opened afresh, knowing nothing yet, reads from the store.
  std::vector<std::string> asked = changed;
  asked.push_back(gone);
  // These lists are gathered before the reopening below. Asked afterwards, both sides would come
  // from the same fresh state and the comparison would prove nothing.
  std::vector<std::vector<Version>> warm;
  for (const std::string& id : asked) {
    auto listed = history::list_versions(p.handle(), id);
    ASSERT_TRUE(listed) << listed.error().message();
    warm.push_back(std::move(*listed));
  }
  p.reopen();
  for (std::size_t i = 0; i < asked.size(); ++i) {
    auto listed = history::list_versions(p.handle(), asked[i]);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(warm[i], *listed) << asked[i];
  }
}

// Alone, and among enough files that the blobs are read and the files
// looked at side by side.
TEST(HistoryRestore, FileTheHistoryDoesNotHoldIsLeftAlone) {
  for (const int scenes : {0, 70}) {
    SCOPED_TRACE(scenes);
    HistoryProject p;
    std::vector<std::string> ids;
    for (int i = 0; i < scenes; ++i) ids.push_back(p.add_doc(fmt::format("Scene {}", i), fmt::format("draft {}\n", i)));
    // The small file does go into the first version, so the restore has old contents it could put
    // back.
    put_file(p.root() / "research/notes.txt", "old notes\n");
    const auto v1 = p.checkpoint();
    ASSERT_TRUE(v1);
    for (std::size_t i = 0; i < ids.size(); ++i) p.write(ids[i], fmt::format("rewritten {}\n", i));
    // Grown to this size, the file is no longer taken into history. Putting the old notes back
    // would destroy the only copy of the present contents.
    put_file(p.root() / "research/notes.txt", std::string(20'971'521, 'n'));
    ::testing::internal::CaptureStderr();
    auto r = history::restore_version(p.handle(), std::nullopt, v1->id);
    const std::string warned = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(std::filesystem::file_size(p.root() / "research/notes.txt"), 20'971'521u);
    // The skipped file is told on stderr and does not make the restore fail.
    EXPECT_NE(warned.find("research/notes.txt not restored: history does not hold it as it is now"),
              std::string::npos)
        << warned;
    // One file left alone must not hold back the others: each document has its old text again.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_NE(slurp(p.root() / p.path_of(ids[i])).find(fmt::format("draft {}\n", i)), std::string::npos);
    }
  }
}

TEST(HistoryRestore, NamesThatAreNoUtf8AreNeitherListedNorRestored) {
  HistoryProject p;
  namespace fs = std::filesystem;
  const fs::path research = p.root() / "research";
  put_file(research / "ok.txt", "kept\n");
  // The bytes 0xFF and 0xFE never occur in valid UTF-8. One is put in a file name and one in a
  // folder name, so a well-formed name below an odd folder is covered too.
  put_file(research / "bad\xff.txt", "odd name\n");
  put_file(research / "dir\xfe/inner.txt", "below an odd folder\n");
  ASSERT_EQ(p.git("add -A").status, 0);
  ASSERT_EQ(p.git("-c user.name=x -c user.email=x@x commit -q -m 'by hand' -m 'Zazuv-Kind: Snapshot'").status, 0);
  // Makes sure the commit really holds the odd names, or their absence later would prove nothing.
  // Git prints such paths quoted and escaped by default, so only the plain end is looked for.
  ASSERT_NE(p.git_out("ls-tree -r --name-only HEAD").find("inner.txt"), std::string::npos);
  const std::string version = p.git_out("rev-parse HEAD").substr(0, 40);

  history::GitHistory& git = *history::service_of(p.handle())->git;
  auto tree = history::commit_tree_id(git, version);
  ASSERT_TRUE(tree);
  auto blobs = history::list_tree_blobs(git, *tree);
  ASSERT_TRUE(blobs);
  std::set<std::string> paths;
  for (const auto& b : *blobs) paths.insert(b.path);
  EXPECT_TRUE(paths.contains("research/ok.txt"));
  // Paths with odd names are dropped from the list, not repaired, and the listing as a whole still
  // succeeds.
  for (const auto& path : paths) EXPECT_TRUE(unicode::is_valid_utf8(path)) << path;

  // With the folder gone and that state saved, whatever stands there after the restore was put
  // back by it.
  fs::remove_all(research);
  ASSERT_TRUE(p.checkpoint());
  ::testing::internal::CaptureStderr();
  auto r = history::restore_version(p.handle(), std::nullopt, version);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(slurp(research / "ok.txt"), "kept\n");
  EXPECT_FALSE(fs::exists(research / "bad\xff.txt"));
  EXPECT_FALSE(fs::exists(research / "dir\xfe"));
}

TEST(HistoryRestore, CommittedLinkIsNotTurnedIntoAFile) {
  HistoryProject p;
  std::filesystem::create_directories(p.root() / "research");
  // The target is relative to the link's own folder, so this points at the file in the project's
  // root.
  std::filesystem::create_symlink("../zazuv.yaml", p.root() / "research/link");
  const auto v1 = p.checkpoint();
  ASSERT_TRUE(v1);
  // Mode 120000 is how git marks a symbolic link. The version must hold the link as one, or the
  // restore would have nothing to refuse.
  EXPECT_EQ(p.git_out("ls-tree HEAD research/link").substr(0, 6), "120000");
  std::filesystem::remove(p.root() / "research/link");
  ASSERT_TRUE(p.checkpoint());
  ::testing::internal::CaptureStderr();
  auto r = history::restore_version(p.handle(), std::nullopt, v1->id);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message();
  // symlink_status does not follow links, so this holds only if neither a link nor a plain file
  // with the target's path as its text is there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(p.root() / "research/link")));
}

TEST(HistoryRestore, DocumentRestoreKeepsTheCurrentFrontMatter) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "old body\n");
  const auto v1 = p.checkpoint();
  ASSERT_TRUE(v1);
  p.write(id, "new body\n");
  const std::string path = p.path_of(id);
  // With a document id only that document is put back, and only its body is taken from the
  // version.
  auto r = history::restore_version(p.handle(), id, v1->id);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->changed.size(), 1u);
  EXPECT_EQ(r->changed[0].id, id);
  const std::string text = slurp(p.root() / path);
  EXPECT_NE(text.find("old body"), std::string::npos);
  EXPECT_NE(text.find("title: One"), std::string::npos);
  // The version is valid but the document id is unknown, which is an error and not an empty
  // result.
  auto missing = history::restore_version(p.handle(), "nosuchid", v1->id);
  ASSERT_FALSE(missing);
}

TEST(HistoryRestore, FailedWriteUndoesEverything) {
  HistoryProject p;
  const std::string a = p.add_doc("A", "a one\n");
  const std::string b = p.add_doc("B", "b one\n");
  const auto v1 = p.checkpoint();
  ASSERT_TRUE(v1);
  p.write(a, "a two\n");
  p.write(b, "b two\n");
  ASSERT_TRUE(p.checkpoint());
  // The second document's folder refuses writes: the first one, already put
  // back, must be undone.
  const std::string pa = p.path_of(a), pb = p.path_of(b);
  // Which path sorts first depends on how the files were named, so it is looked up here. The later
  // one is blocked, so that a write has already succeeded when the failure comes.
  const bool a_first = pa < pb;
  const std::filesystem::path blocked = p.root() / (a_first ? pb : pa);
  std::filesystem::remove(blocked);
  std::filesystem::create_directory(blocked);  // a folder where the file should go
  // Something inside keeps the folder from being removed as an empty one to make room for the
  // file.
  put_file(blocked / "x", "x");
  ::testing::internal::CaptureStderr();
  auto r = history::restore_version(p.handle(), std::nullopt, v1->id);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r);
  EXPECT_NE(slurp(p.root() / (a_first ? pa : pb)).find("two"), std::string::npos);
  // The checkpoint made before the first write stays, as it holds the user's unsaved state. No
  // restore version may follow it.
  EXPECT_EQ(p.git_out("log -1 --format=%s"), "Checkpoint (before_restore)\n");
}


TEST(HistoryRestore, VersionAfterARestoreHoldsWhatStagingTheFolderAfreshWould) {
  // One document and enough for the files' attributes and times to be
  // looked up side by side; in the second project a filter that git applies
  // on the way in (ident, from attributes the history never holds) turns
  // the restored bytes into another blob than the one they came from.
  struct Case {
    int docs;
    bool ident;
  };
  for (const Case c : {Case{1, false}, Case{130, false}, Case{1, true}, Case{130, true}}) {
    SCOPED_TRACE(fmt::format("{} documents, ident {}", c.docs, c.ident));
    HistoryProject p;
    // Ignored from the start, the attributes file stays out of every version and out of the status
    // check below, while git still applies it.
    if (c.ident) put_file(p.root() / ".gitignore", ".gitattributes\n");
    std::vector<std::string> ids;
    // The text has the form the ident filter acts on: when staging, git shortens "$Id: kept 0 $"
    // to "$Id$".
    for (int i = 0; i < c.docs; ++i) ids.push_back(p.add_doc(fmt::format("Scene {}", i), fmt::format("$Id: kept {} $\n", i)));
    const auto v1 = p.checkpoint();
    ASSERT_TRUE(v1);
    // The filter is switched on only after the first version, which therefore holds the long form
    // as it was written.
    if (c.ident) put_file(p.root() / ".gitattributes", "*.md ident\n");
    for (std::size_t i = 0; i < ids.size(); ++i) p.write(ids[i], fmt::format("rewritten {}\n", i));
    ASSERT_TRUE(p.checkpoint());

    auto r = history::restore_version(p.handle(), std::nullopt, v1->id);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->version);

    const std::string head_tree = p.git_out("rev-parse HEAD^{tree}");
    // Reusing the old version's blobs would be quicker but wrong under a filter. The tree must be
    // what git would build from the files now on disk.
    EXPECT_EQ(head_tree, tree_staged_afresh(p));
    EXPECT_EQ(p.git_out("status --porcelain --untracked-files=all"), "");
    const std::string path = p.path_of(ids.front());
    // The file gets the version's exact bytes with or without the filter; only what is stored for
    // it afterwards may differ.
    EXPECT_EQ(slurp(p.root() / path), p.git_out("show '" + v1->id + ":" + path + "'"));
    const std::string blob_now = p.git_out("rev-parse 'HEAD:" + path + "'");
    const std::string blob_then = p.git_out("rev-parse '" + v1->id + ":" + path + "'");
    if (c.ident) {
      // The first version holds "$Id: kept 0 $" and the newest one "$Id$", so the two blobs cannot
      // be the same.
      EXPECT_NE(blob_now, blob_then);
    } else {
      EXPECT_EQ(blob_now, blob_then);
      EXPECT_EQ(head_tree, p.git_out("rev-parse '" + v1->id + "^{tree}'"));
    }
  }
}

// Compares field by field, so a failure names the entry and the field. A failed ASSERT leaves only
// this function; the calling test goes on.
void expect_same_index(const BinderIndex& kept, const BinderIndex& fresh) {
  EXPECT_EQ(kept.root, fresh.root);
  EXPECT_EQ(kept.trash, fresh.trash);
  // Equal sizes, together with each kept id being found in the other index, mean that both hold
  // the same ids.
  ASSERT_EQ(kept.entries.size(), fresh.entries.size());
  for (const auto& [id, k] : kept.entries) {
    SCOPED_TRACE(id);
    const auto found = fresh.entries.find(id);
    ASSERT_NE(found, fresh.entries.end());
    const IndexEntry& f = found->second;
    EXPECT_EQ(k.path, f.path);
    EXPECT_EQ(k.children, f.children);
    EXPECT_EQ(k.parent, f.parent);
    EXPECT_EQ(k.in_trash, f.in_trash);
    EXPECT_EQ(k.order_pending, f.order_pending);
    // Must stop on a mismatch: the branches below use the other entry as the same kind without
    // checking its pointer.
    ASSERT_EQ(k.is_doc(), f.is_doc());
    if (const DocEntry* d = k.doc()) {
      EXPECT_EQ(d->head, f.doc()->head);
      EXPECT_EQ(d->front, f.doc()->front);
      EXPECT_EQ(d->body, f.doc()->body);
      EXPECT_EQ(d->hash, f.doc()->hash);
      EXPECT_EQ(d->counts, f.doc()->counts);
    } else {
      EXPECT_EQ(k.folder()->meta, f.folder()->meta);
      EXPECT_EQ(k.folder()->file_text, f.folder()->file_text);
      EXPECT_EQ(k.folder()->no_folder_file, f.folder()->no_folder_file);
    }
  }
}

TEST(HistoryRestore, ProjectIndexAfterARestoreIsWhatOpeningTheFolderReads) {
  // Bodies alone put back; a front matter put back as well; a document
  // gone since then; a folder file changed since then.
  enum class Since { bodies, front_matter, document_gone, folder_file };
  for (const Since since : {Since::bodies, Since::front_matter, Since::document_gone, Since::folder_file}) {
    SCOPED_TRACE(static_cast<int>(since));
    HistoryProject p;
    const std::string a = p.add_doc("Alpha", "alpha words here\n");
    const std::string b = p.add_doc("Beta", "beta words\n");
    const auto v1 = p.checkpoint();
    ASSERT_TRUE(v1);
    p.write(a, "alpha changed into more words than it had\n");
    p.write(b, "beta too\n");
    // Taken before the changes, since in one of the cases the document is gone from the index
    // after the rescan.
    const std::filesystem::path file_a = p.root() / p.path_of(a);
    if (since == Since::front_matter) {
      std::string text = slurp(file_a);
      const auto at = text.find("title: Alpha");
      ASSERT_NE(at, std::string::npos) << text;
      // 12 is the length of "title: Alpha", so just that text is replaced and the line goes on as
      // before.
      text.replace(at, 12, "title: Alpha renamed");
      put_file(file_a, text);
    } else if (since == Since::document_gone) {
      std::filesystem::remove(file_a);
    } else if (since == Since::folder_file) {
      const std::filesystem::path folder_file = p.root() / "manuscript/_folder.yaml";
      // A YAML comment alters the file's text but not the values read from it, so only an index
      // that keeps the text up to date passes the comparison.
      put_file(folder_file, slurp(folder_file) + "# noted later\n");
    }
    {
      // The files were changed directly, so the index is read again. The block ends the guard's
      // life before the checkpoint is asked for.
      StoreGuard store = project::lock_store_via_handle(p.handle());
      ASSERT_TRUE(project::rescan(*store));
    }
    ASSERT_TRUE(p.checkpoint());

    ::testing::internal::CaptureStderr();
    auto r = history::restore_version(p.handle(), std::nullopt, v1->id);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_NE(slurp(file_a).find("alpha words here"), std::string::npos);

    // The second opening reads everything from disk and serves as the measure for the index that
    // the restore updated in place.
    auto fresh = project::open(p.root());
    ASSERT_TRUE(fresh) << fresh.error().message();
    expect_same_index(p.store().index, fresh->store->store.index);
    // What the restore reports changed is what the fresh index holds.
    for (const DocChange& c : r->changed) {
      // at() throws for an unknown id, so a reported document that is not in the project after the
      // restore fails the test.
      const DocEntry* d = fresh->store->store.index.entries.at(c.id).doc();
      ASSERT_TRUE(d);
      EXPECT_EQ(c.hash, d->hash);
      EXPECT_EQ(c.counts, d->counts);
    }
  }
}

}  // namespace
}  // namespace zazuv
