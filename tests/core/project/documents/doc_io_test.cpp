/*
 * Exercises reading and writing document bodies against a real project directory, with faults,
 * lock failures and clock changes injected by the test fixture. The usual path is to read a
 * document, keep the hash of its body as the base, and pass that base back with a new body. The
 * outcome is Written, Conflict or Busy, and the tests then compare three places that must agree:
 * the file's bytes, the index entry and the pending statistics. Later tests cover the write lock,
 * recovery copies and folder order, where another program's edits are simulated by changing files
 * behind the index.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "base/hash/hash_hex.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/documents/doc_io.hpp"
#include "core/project/binder/folder_order.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/doc_fixture.hpp"

namespace zazuv {
namespace {

using testing::captured_stderr;
using testing::FaultOp;
namespace fs = std::filesystem;

// The label gives the tests a field that a replaced head can lack, so they can tell whether a head
// came from the disk or from the index. The body counts as three words, which the statistics test
// relies on.
constexpr std::string_view kScene = "---\nid: scene001\ntitle: Scene\nlabel: red\n---\nOne two three.\n";

// Opens a project holding one scene before each test. The helpers work on that scene, so a test
// that needs another document, or expects an error, calls the project functions directly.
class DocIo : public testing::DocProject {
 protected:
  void SetUp() override { open_with({{"manuscript/Scene.md", kScene}}); }
  // Reads the scene through the project and returns an empty reply when that fails. The failure is
  // recorded but does not stop the test, so later checks then run against empty values.
  DocRead read() {
    auto r = project::read_doc_reply(*handle, "scene001");
    // The message is built only when the check fails, so error() is not called on a successful
    // result.
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(DocRead{});
  }
  // Writes the scene's body from the given base hash. Conflict and Busy arrive as values inside
  // WriteResult and pass the check here; the caller has to look at which alternative it holds.
  WriteResult write(std::string_view body, std::string_view base) {
    auto r = project::write_doc(*handle, "scene001", body, base);
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(WriteResult{});
  }
};

TEST_F(DocIo, ReadGivesTheBodyItsHashAndTheMetadata) {
  DocRead r = read();
  EXPECT_EQ(r.body, "One two three.\n");
  EXPECT_EQ(r.hash, project::hash_hex("One two three.\n"));
  EXPECT_EQ(r.meta.id, "scene001");
  EXPECT_EQ(r.meta.title, "Scene");
  EXPECT_EQ(r.meta.label, "red");
}

// Follows one write through the file, the index and the statistics, then a second write after the
// clock has moved on.
TEST_F(DocIo, WriteKeepsTheHeadAndUpdatesCountsAndPendingStatistics) {
  DocRead r = read();
  WriteResult w = write("One two three four five.\n", r.hash);
  // The pointer looks into w, so w must stay unchanged for as long as written is used, which is
  // down to the second write below.
  auto* written = std::get_if<WriteResult::Written>(&w.value);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->hash, project::hash_hex("One two three four five.\n"));
  EXPECT_EQ(written->counts, counts::count_text("One two three four five.\n"));
  EXPECT_FALSE(written->sync_save);
  EXPECT_EQ(file("manuscript/Scene.md"), "---\nid: scene001\ntitle: Scene\nlabel: red\n---\nOne two three four five.\n");
  EXPECT_EQ(entry("scene001").counts.words, 5u);
  // The hash returned by the write must equal the one a fresh read gives, otherwise the next write
  // from it would be taken for a conflict.
  EXPECT_EQ(read().hash, written->hash);
  const auto& pending = store().pending_stats.by_doc.at("scene001");
  // Pending statistics hold the change and not the total: five words now less three before gives
  // 2.
  EXPECT_EQ(pending.words, 2);
  // Widened to a signed 64-bit value before the subtraction, so that a shrinking text can give a
  // negative difference.
  EXPECT_EQ(pending.chars, std::int64_t{written->counts.chars} - counts::count_text("One two three.\n").chars);
  EXPECT_FALSE(fs::exists(root() / ".zazuv/stats/dev.csv"));

  // A write in a later minute hands the finished minute to the statistics file.
  clock->at = stats::at_local(clock->at.seconds + 120);
  // The clock is 120 seconds further on, so the pending +2 belongs to a finished minute. This
  // write moves it to the file and starts a new pending record.
  write("One.\n", written->hash);
  const std::string csv = file(".zazuv/stats/dev.csv");
  EXPECT_NE(csv.find(",scene001,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",2\n"), std::string::npos) << csv;
  // One word now less five before gives -4. A result of -2 would mean that the earlier +2 had been
  // written out but not cleared.
  EXPECT_EQ(store().pending_stats.by_doc.at("scene001").words, -4);
}

// The base is the hash of the body first read, while the file has since been replaced by one with
// another body and no label. The write must lose neither text: the disk version stays in place and
// the submitted one goes to a copy.
TEST_F(DocIo, StaleBaseSavesTheSubmittedTextUnderTheDiskHeadAsAConflictCopyAndLeavesTheDocument) {
  const std::string stale = read().hash;
  const std::string theirs = "---\nid: scene001\ntitle: Scene\n---\nChanged elsewhere.\n";
  testing::put_file(root() / "manuscript/Scene.md", theirs);
  WriteResult w;
  const std::string err = captured_stderr([&] { w = write("My text.\n", stale); });
  auto* conflict = std::get_if<WriteResult::Conflict>(&w.value);
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->theirs_hash, project::hash_hex("Changed elsewhere.\n"));
  EXPECT_EQ(conflict->saved_to, ".zazuv/conflicts/Scene.scene001.1700000000.theirs.md");
  // The copy has no label line, though the index knew the label as red. That shows its head is
  // taken from the file as it is now and not from the older record.
  EXPECT_EQ(file(conflict->saved_to), "---\nid: scene001\ntitle: Scene\n---\nMy text.\n");
  EXPECT_EQ(file("manuscript/Scene.md"), theirs);
  // The conflict also brings the index up to date with the text found on disk.
  EXPECT_EQ(entry("scene001").body, "Changed elsewhere.\n");
  EXPECT_NE(err.find("conflict on manuscript/Scene.md: submitted version saved to .zazuv/conflicts/"), std::string::npos)
      << err;
  // The body in the index changed from three words to two, but that was another program's work, so
  // it does not count as writing done here.
  EXPECT_TRUE(store().pending_stats.by_doc.empty());

  // Submitting the same text again gives the same base name for the copy. The earlier copy is not
  // overwritten or reused; the new one gets the suffix -2.
  WriteResult again = write("My text.\n", stale);
  ASSERT_TRUE(std::holds_alternative<WriteResult::Conflict>(again.value));
  EXPECT_EQ(std::get<WriteResult::Conflict>(again.value).saved_to,
            ".zazuv/conflicts/Scene.scene001.1700000000.theirs-2.md");
}

// Equality with the disk is decided before the base is judged. A repeated save of text that
// already arrived therefore succeeds, even though "stale" matches no body here.
TEST_F(DocIo, ABodyEqualToTheDiskWritesNothingEvenWithAStaleBase) {
  const int renames = fa->calls(FaultOp::Rename);
  WriteResult w = write("One two three.\n", "stale");
  auto* written = std::get_if<WriteResult::Written>(&w.value);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->hash, project::hash_hex("One two three.\n"));
  // An unchanged rename count shows that the file was left alone, which comparing its contents
  // could not tell.
  EXPECT_EQ(fa->calls(FaultOp::Rename), renames);
  EXPECT_FALSE(fs::exists(root() / ".zazuv/conflicts"));
}

// The hash covers the body alone. Another program may change the title or status between the read
// and the write without causing a conflict, and the write keeps its new head.
TEST_F(DocIo, AFrontMatterChangeAloneKeepsTheHashAndTheWriteGoesThrough) {
  const std::string hash = read().hash;
  testing::put_file(root() / "manuscript/Scene.md", "---\nid: scene001\ntitle: Renamed\nstatus: done\n---\nOne two three.\n");
  EXPECT_EQ(read().hash, hash);
  WriteResult w = write("New.\n", hash);
  EXPECT_TRUE(std::holds_alternative<WriteResult::Written>(w.value));
  EXPECT_EQ(file("manuscript/Scene.md"), "---\nid: scene001\ntitle: Renamed\nstatus: done\n---\nNew.\n");
}

// Tries the two ends of a write: a read that fails before there is anything to write, and a rename
// that fails once the new text is ready. Both must come out as Busy, with the file, the index
// entry and the statistics as they were.
TEST_F(DocIo, AHeldFileIsBusyAndChangesNeitherFileNorIndex) {
  const std::string hash = read().hash;
  for (FaultOp op : {FaultOp::ReadRegular, FaultOp::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    // Ten failures in a row keep the operation failing if it is tried again. The two operations
    // get different errors, and both have to lead to Busy.
    fa->fail_times(op, 10, op == FaultOp::ReadRegular ? testing::busy_error() : testing::sharing_violation());
    WriteResult w = write("Other.\n", hash);
    // Failures that were not used up are dropped here, so they cannot reach the next round of the
    // loop.
    fa->clear(op);
    EXPECT_TRUE(std::holds_alternative<WriteResult::Busy>(w.value));
    EXPECT_EQ(file("manuscript/Scene.md"), kScene);
    EXPECT_EQ(entry("scene001").body, "One two three.\n");
    EXPECT_TRUE(store().pending_stats.by_doc.empty());
  }
  // A rename that gives up must also clean up the temporary file beside the document.
  EXPECT_FALSE(fs::exists(root() / "manuscript/Scene.md.zazuv-tmp"));
}

// The file has no head, and the submitted body looks like one followed by text. Once written, the
// same bytes read back as the head "x: 1" with the body "more\n".
TEST_F(DocIo, ABodyThatReadsBackAsFrontMatterIsNeverStackedOnTheDisk) {
  testing::put_file(root() / "manuscript/Scene.md", "plain\n");
  const std::string body = "---\nx: 1\n---\nmore\n";
  WriteResult w = write(body, project::hash_hex("plain\n"));
  auto* written = std::get_if<WriteResult::Written>(&w.value);
  ASSERT_NE(written, nullptr);
  // The hash returned is that of the whole submitted text, which is no longer the hash of the body
  // on disk, "more\n".
  EXPECT_EQ(written->hash, project::hash_hex(body));
  EXPECT_EQ(file("manuscript/Scene.md"), body);
  // That difference turns the follow-up write into a conflict. If it went through, the head on
  // disk would be kept and the submitted text, with its own copy of that head, put below it.
  WriteResult next = write(body + "again\n", written->hash);
  EXPECT_TRUE(std::holds_alternative<WriteResult::Conflict>(next.value));
  EXPECT_EQ(file("manuscript/Scene.md"), body);
}

// These come back as errors and not as WriteResult values, so the test calls write_doc directly.
// The helper would record them as failures.
TEST_F(DocIo, MissingFileAndFolderAreErrors) {
  fs::remove(root() / "manuscript/Scene.md");
  auto w = project::write_doc(*handle, "scene001", "x", "y");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), CoreError::NotFound("scene001"));
  auto f = project::write_doc(*handle, store().index.root, "x", "y");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "invalid request: " + store().index.root + " is a folder");
}

// Every write from a base takes the project's write lock from the read to
// the rename and lets it go whatever the outcome: written, conflict, the
// same body, a busy rename, a missing file.
TEST_F(DocIo, TheWriteLockIsHeldOnlyWhileAWriteRuns) {
  // The lock is probed through a separate file access, so the probe does not go through the one
  // that carries the injected faults and hooks.
  DiskFileAccess disk;
  const fs::path lock_file = root() / project::kWriteLockFile;
  // Tries to take the lock without waiting. The result is a temporary, so a lock that was obtained
  // is released at the end of the expression and does not block the write that follows.
  auto free_now = [&] { return disk.lock_file(lock_file, std::chrono::milliseconds(0)).has_value(); };
  bool held_in_rename = false;
  // Probes from inside the write, just before its rename, the one moment at which the lock must be
  // seen as held.
  fa->before(FaultOp::Rename, [&](const fs::path&) { held_in_rename = !free_now(); });
  const std::string hash = read().hash;
  WriteResult w = write("Mine.\n", hash);
  ASSERT_TRUE(std::holds_alternative<WriteResult::Written>(w.value));
  EXPECT_TRUE(held_in_rename);
  EXPECT_TRUE(free_now());
  // The hook refers to local variables and would run again in the writes below, so it is taken off
  // first.
  fa->before(FaultOp::Rename, nullptr);

  // The base is still the hash of the first body while the disk holds "Mine.\n", hence the
  // conflict.
  captured_stderr([&] { EXPECT_TRUE(std::holds_alternative<WriteResult::Conflict>(write("Theirs.\n", hash).value)); });
  EXPECT_TRUE(free_now());
  EXPECT_TRUE(std::holds_alternative<WriteResult::Written>(write("Mine.\n", "stale").value));
  EXPECT_TRUE(free_now());
  fa->fail_times(FaultOp::Rename, 10, testing::busy_error());
  // The base matches the disk this time, so the write gets as far as the rename and fails there,
  // not at the hash check.
  EXPECT_TRUE(std::holds_alternative<WriteResult::Busy>(write("Other.\n", project::hash_hex("Mine.\n")).value));
  fa->clear(FaultOp::Rename);
  EXPECT_TRUE(free_now());
  fs::remove(root() / "manuscript/Scene.md");
  EXPECT_FALSE(project::write_doc(*handle, "scene001", "x", "y"));
  EXPECT_TRUE(free_now());
}

// A lock another program holds past the wait makes the write busy, with
// nothing written; a file system without locks lets the write go on as
// before, guarded within this process only, and says so once.
TEST_F(DocIo, AWriteLockHeldElsewhereIsBusyAndOneThatCannotBeHadIsToldOnce) {
  const std::string hash = read().hash;
  // The kind of the error decides the outcome: ResourceBusy stops the write, while Unsupported
  // below lets it continue.
  fa->fail_times(FaultOp::LockFile, 1, IoError::make(IoKind::ResourceBusy, "held"));
  EXPECT_TRUE(std::holds_alternative<WriteResult::Busy>(write("Mine.\n", hash).value));
  EXPECT_EQ(file("manuscript/Scene.md"), kScene);

  // Two failures for two writes, so both go ahead without the file lock and the second has its own
  // chance to repeat the message.
  fa->fail_times(FaultOp::LockFile, 2, IoError::make(IoKind::Unsupported, "no locks here"));
  WriteResult first;
  WriteResult second;
  const std::string err = captured_stderr([&] {
    first = write("Mine.\n", hash);
    second = write("Mine again.\n", project::hash_hex("Mine.\n"));
  });
  EXPECT_TRUE(std::holds_alternative<WriteResult::Written>(first.value));
  EXPECT_TRUE(std::holds_alternative<WriteResult::Written>(second.value));
  EXPECT_EQ(file("manuscript/Scene.md"), "---\nid: scene001\ntitle: Scene\nlabel: red\n---\nMine again.\n");
  const std::string told = "writes are not guarded against other programs in this project: no locks here";
  EXPECT_NE(err.find(told), std::string::npos) << err;
  // The first and last positions are equal only if the message occurs once.
  EXPECT_EQ(err.find(told), err.rfind(told)) << err;
}

// One file before the write, the body to submit and the exact bytes expected afterwards. The name
// becomes part of the test's name.
struct HeadCase {
  const char* name;
  std::string_view disk;
  std::string_view body;
  std::string_view expected;
};

class DocHeads : public testing::DocProject, public ::testing::WithParamInterface<HeadCase> {};

// Uses the hash just read as the base, so the write cannot end in a conflict and the comparison
// concerns the head alone.
TEST_P(DocHeads, TheHeadIsKeptByteForByte) {
  const HeadCase& c = GetParam();
  open_with({{"manuscript/Scene.md", c.disk}});
  const std::string id = id_at("manuscript/Scene.md");
  auto r = project::read_doc_reply(*handle, id);
  ASSERT_TRUE(r) << r.error().message();
  auto w = project::write_doc(*handle, id, c.body, r->hash);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_TRUE(std::holds_alternative<WriteResult::Written>(w->value));
  EXPECT_EQ(file("manuscript/Scene.md"), c.expected);
}

// A closing fence at the very end of the file needs a line break before a body can follow. It is
// added in the file's own style, "\r\n" in the third case, and left out when the body is empty.
// The body's own line breaks stay as submitted, so a "\r\n" head may stand above "\n" text. The
// byte order mark stays in front.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocHeads,
    ::testing::Values(
        HeadCase{"FenceEndsTheFile", "---\nid: scene001\n---", "Body.\n", "---\nid: scene001\n---\nBody.\n"},
        HeadCase{"FenceEndsTheFileEmptyBody", "---\nid: scene001\n---", "", "---\nid: scene001\n---"},
        HeadCase{"CrlfFrontMatter", "---\r\nid: scene001\r\n---", "A\nB\n", "---\r\nid: scene001\r\n---\r\nA\nB\n"},
        HeadCase{"CrlfKept", "---\r\nid: scene001\r\ntitle: T\r\n---\r\nold\r\n", "new\n",
                 "---\r\nid: scene001\r\ntitle: T\r\n---\r\nnew\n"},
        HeadCase{"ByteOrderMark", "\xEF\xBB\xBF---\nid: scene001\n---\nold\n", "new\n",
                 "\xEF\xBB\xBF---\nid: scene001\n---\nnew\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The title's list is left open, so the head cannot be parsed. The body is still served, and the
// metadata comes from the record held before the file was damaged.
TEST_F(DocIo, BrokenFrontMatterIsReadWithTheBodyAndKeepsThePreviousRecord) {
  testing::put_file(root() / "manuscript/Scene.md", "---\nid: scene001\ntitle: [open\n---\nStill here.\n\xFF\n");
  DocRead r = read();
  // The byte FF is not valid UTF-8 and is replaced by U+FFFD, encoded as EF BF BD, in the reply.
  // The hash is taken from the bytes on disk, so a write based on this reply still matches the
  // file.
  EXPECT_EQ(r.body, "Still here.\n\xEF\xBF\xBD\n");
  EXPECT_EQ(r.hash, project::hash_hex("Still here.\n\xFF\n"));
  EXPECT_EQ(r.meta.title, "Scene");
  EXPECT_EQ(r.meta.label, "red");

  WriteResult w = write("New body.\n", r.hash);
  ASSERT_TRUE(std::holds_alternative<WriteResult::Written>(w.value));
  // The broken head is written back as it stands, so saving a body does not destroy what someone
  // may still want to repair.
  EXPECT_EQ(file("manuscript/Scene.md"), "---\nid: scene001\ntitle: [open\n---\nNew body.\n");
  EXPECT_EQ(entry("scene001").front.label, "red");
}

// Both texts grow from two words to five and the index takes the new bodies, yet nothing is
// pending: of the documents tested here, those in the manuscript are the ones that count.
TEST_F(DocIo, CodexEntriesAndResearchNotesAddNoStatistics) {
  open_with({{"codex/characters/Bob.md", "---\nid: bobbob01\ntitle: Bob\n---\nA man.\n"},
             {"research/Note.md", "---\nid: note0001\n---\nA note.\n"}});
  for (std::string_view rel : {"codex/characters/Bob.md", "research/Note.md"}) {
    const std::string id = id_at(rel);
    auto r = project::read_doc_reply(*handle, id);
    ASSERT_TRUE(r) << r.error().message();
    auto w = project::write_doc(*handle, id, "Many more words than before.\n", r->hash);
    ASSERT_TRUE(w && std::holds_alternative<WriteResult::Written>(w->value)) << rel;
    EXPECT_EQ(entry(id).body, "Many more words than before.\n");
  }
  EXPECT_TRUE(store().pending_stats.by_doc.empty());
}

// Tests the two steps below a full write. The check compares a hash with the body on disk, and the
// replacement takes no base, so a caller that cares about other programs' changes has to check
// first.
TEST_F(DocIo, CheckAndReplaceBody) {
  ProjectStore& s = store();
  const std::string hash = project::hash_hex("One two three.\n");
  EXPECT_TRUE(project::check_body_hash(s, "scene001", hash));
  auto stale = project::check_body_hash(s, "scene001", "0000");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "changed on disk since it was read: scene001");

  // The outer result tells of failure and the inner optional of change. Replacing a body with the
  // same text succeeds with an empty optional.
  auto same = project::replace_body(s, "scene001", "One two three.\n");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  auto changed = project::replace_body(s, "scene001", "Four.\n");
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ(**changed, (DocChange{"scene001", project::hash_hex("Four.\n"), counts::count_text("Four.\n")}));
  EXPECT_EQ(file("manuscript/Scene.md"), "---\nid: scene001\ntitle: Scene\nlabel: red\n---\nFour.\n");
  // The text went from three words to one, but replace_body leaves the pending statistics alone,
  // unlike write_doc.
  EXPECT_TRUE(s.pending_stats.by_doc.empty());

  // The hash is out of date by now, as the file holds "Four.\n". Getting Busy shows that a failed
  // read is reported as such and not mistaken for a changed body.
  fa->fail_times(FaultOp::ReadRegular, 1, testing::busy_error());
  auto busy = project::check_body_hash(s, "scene001", hash);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), CoreError::Kind::Busy);
}

TEST_F(DocIo, RecoveryCopiesGetFreeNamesAndTheTextAsGiven) {
  std::string path;
  const std::string err = captured_stderr([&] {
    auto p = project::save_recovery(*handle, "scene001", "Act: One?", "unsaved\r\ntext");
    ASSERT_TRUE(p) << p.error().message();
    path = *p;
  });
  // The colon and the question mark are dropped from the title to make the file name.
  EXPECT_EQ(path, ".zazuv/recovery/Act One.scene001.1700000000.md");
  // Recovery text gets no head and keeps its "\r\n", unlike a conflict copy, which is given the
  // head on disk.
  EXPECT_EQ(file(path), "unsaved\r\ntext");
  EXPECT_NE(err.find("unsaved text of scene001 saved to .zazuv/recovery/"), std::string::npos) << err;
  auto second = project::save_recovery(*handle, "scene001", "Act: One?", "again");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, ".zazuv/recovery/Act One.scene001.1700000000-2.md");
  EXPECT_EQ(file("manuscript/Scene.md"), kScene);

  // Another program takes the picked name between the pick and the write:
  // its copy stays, this one takes the next free name.
  const fs::path taken = root() / ".zazuv/recovery/Act One.scene001.1700000000-3.md";
  // Runs just before the rename that refuses to replace a file, when the name ending in -3 has
  // already been picked. The rename then fails and -4 is tried. The hook runs for that attempt
  // too, and the exists check keeps it from writing the file again.
  fa->before(FaultOp::RenameNoreplace, [&](const fs::path&) {
    if (!fs::exists(taken)) testing::put_file(taken, "the other program's copy");
  });
  auto third = project::save_recovery(*handle, "scene001", "Act: One?", "third");
  // Disarmed because the hook would run again in the call below.
  fa->before(FaultOp::RenameNoreplace, [](const fs::path&) {});
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(*third, ".zazuv/recovery/Act One.scene001.1700000000-4.md");
  EXPECT_EQ(file(".zazuv/recovery/Act One.scene001.1700000000-3.md"), "the other program's copy");
  EXPECT_EQ(file(*third), "third");

  // The name is picked and the copy made under the write lock.
  fa->fail_times(FaultOp::LockFile, 1, IoError::make(IoKind::ResourceBusy, "held"));
  auto busy = project::save_recovery(*handle, "scene001", "Act: One?", "fourth");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), CoreError::Kind::Busy);
  EXPECT_FALSE(fs::exists(root() / ".zazuv/recovery/Act One.scene001.1700000000-5.md"));
}

// The last argument of write_folder_order names the child that was moved or taken out, and the
// list before it is the new order of the children. An existing file has its order line changed and
// keeps its comment.
TEST_F(DocIo, FolderOrderEditsTheOrderLineOrWritesAMissingFile) {
  open_with({{"manuscript/Part/_folder.yaml", "# my notes\nid: part0001\ntitle: Part\norder: []\n"},
             {"manuscript/Part/A.md", "---\nid: aaaaaaa1\n---\n"},
             {"manuscript/Part/B.md", "---\nid: bbbbbbb1\n---\n"}});
  ProjectStore& s = store();
  ASSERT_TRUE(project::write_folder_order(s, "part0001", {"bbbbbbb1", "aaaaaaa1"}, "bbbbbbb1"));
  EXPECT_EQ(file("manuscript/Part/_folder.yaml"), "# my notes\nid: part0001\ntitle: Part\norder: [bbbbbbb1, aaaaaaa1]\n");
  EXPECT_FALSE(s.index.entries.at("part0001").order_pending);

  fs::remove(root() / "manuscript/Part/_folder.yaml");
  // While the first sync is pending, the call succeeds but does not create the file. Once the flag
  // is cleared, the same call writes it.
  s.first_sync_pending = true;
  ASSERT_TRUE(project::write_folder_order(s, "part0001", {"aaaaaaa1"}, "bbbbbbb1"));
  EXPECT_FALSE(fs::exists(root() / "manuscript/Part/_folder.yaml"));
  s.first_sync_pending = false;
  const std::string err = captured_stderr([&] { ASSERT_TRUE(project::write_folder_order(s, "part0001", {"aaaaaaa1"}, "bbbbbbb1")); });
  EXPECT_NE(err.find("wrote the missing manuscript/Part/_folder.yaml"), std::string::npos) << err;
  auto meta = binder::parse_folder_file(file("manuscript/Part/_folder.yaml"));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->front.id, "part0001");
  // The file was gone, so the id and title in the new one must come from the index.
  EXPECT_EQ(meta->front.title, "Part");
  EXPECT_EQ(meta->order, std::vector<std::string>{"aaaaaaa1"});

  auto doc = project::write_folder_order(s, "aaaaaaa1", {}, "bbbbbbb1");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "invalid request: aaaaaaa1 is not a folder");
}

// Another program changes the folder since the index read it: it moves A
// away and adds X, then Y. Each change of this program is made in the order
// on disk: the other program's stay, and gone0001, listed when the index
// read the file but no child of it, is dropped.
TEST_F(DocIo, FolderOrderMakesTheChangeInTheOrderOnDisk) {
  open_with({{"manuscript/Part/_folder.yaml", "id: part0001\ntitle: Part\norder: [aaaaaaa1, gone0001, bbbbbbb1]\n"},
             {"manuscript/Part/A.md", "---\nid: aaaaaaa1\n---\n"},
             {"manuscript/Part/B.md", "---\nid: bbbbbbb1\n---\n"},
             {"manuscript/Part/C.md", "---\nid: ccccccc1\n---\n"}});
  ProjectStore& s = store();
  // Listed children come first in their listed order, without gone0001, which has no document. C
  // is not listed and follows at the end.
  ASSERT_EQ(s.index.entries.at("part0001").children, (std::vector<std::string>{"aaaaaaa1", "bbbbbbb1", "ccccccc1"}));
  // Adds a document and replaces the whole folder file without telling the index, which then knows
  // neither until a rescan.
  const auto other_program = [&](std::string_view file_name, std::string_view id, std::string_view order) {
    testing::put_file(root() / "manuscript/Part" / file_name, fmt::format("---\nid: {}\n---\n", id));
    testing::put_file(root() / "manuscript/Part/_folder.yaml", fmt::format("id: part0001\ntitle: Part\norder: [{}]\n", order));
  };
  const auto order_is = [&](std::string_view order) {
    EXPECT_EQ(file("manuscript/Part/_folder.yaml"), fmt::format("id: part0001\ntitle: Part\norder: [{}]\n", order));
  };
  fs::remove(root() / "manuscript/Part/A.md");
  other_program("X.md", "xxxxxxx1", "gone0001, bbbbbbb1, xxxxxxx1");
  // C, never listed, moved to the front of the children the index has.
  ASSERT_TRUE(project::write_folder_order(s, "part0001", {"ccccccc1", "aaaaaaa1", "bbbbbbb1"}, "ccccccc1"));
  // C goes to the front. A is in the list handed in but no longer in the order on disk, so it is
  // not brought back, while X stays although the index does not know it yet.
  order_is("ccccccc1, bbbbbbb1, xxxxxxx1");
  // Brings X into the index, so that the next list can name it.
  ASSERT_TRUE(project::rescan(s));
  // C placed after the child before it.
  ASSERT_TRUE(project::write_folder_order(s, "part0001", {"bbbbbbb1", "ccccccc1", "xxxxxxx1"}, "ccccccc1"));
  order_is("bbbbbbb1, ccccccc1, xxxxxxx1");
  other_program("Y.md", "yyyyyyy1", "bbbbbbb1, ccccccc1, xxxxxxx1, yyyyyyy1");
  // B taken out.
  ASSERT_TRUE(project::write_folder_order(s, "part0001", {"ccccccc1", "xxxxxxx1"}, "bbbbbbb1"));
  // Y was not in the list handed in, but it is on disk and stays. Writing the list as given would
  // have dropped it.
  order_is("ccccccc1, xxxxxxx1, yyyyyyy1");
}

}  // namespace
}  // namespace zazuv
