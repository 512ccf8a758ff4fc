// Comparing and resolving conflicts on a project on disk, with its history.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/fs/disk_file_access.hpp"
#include "base/hash/hash_hex.hpp"
#include "core/conflicts/refusal.hpp"
#include "core/conflicts/resolve/plan.hpp"
#include "core/conflicts/resolve/recovery.hpp"
#include "core/project/conflicts/copy_kind.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "resolve_fixture.hpp"

namespace zazuv::conflicts {
namespace {

using testing::ConflictProject;
using testing::merged;
using testing::mine;
using testing::theirs;

// The head goes back byte for byte, so the new text keeps the document's front matter and id and
// differs in its body alone. Tests build both sides of a conflict this way; a hand-written head
// would make the sides differ in more than the words under test.
std::string with_body(const std::string& text, std::string_view body) {
  const frontmatter::FrontSplit split = frontmatter::split_lenient(text);
  return std::string(split.head) + std::string(body);
}

// The name a service gives a copy of the path.
std::string copy_name(const std::string& path, std::string_view service) {
  // Cuts the last three characters, so the path must end in ".md": "Part/Chapter.md" gives the
  // stem "Part/Chapter", and the copy keeps the folder of its document. A service other than the
  // two tested by name gets the last form, which the tests use for "dropbox".
  const std::string stem = path.substr(0, path.size() - 3);
  if (service == "syncthing") return stem + ".sync-conflict-20240102-130405-ABCDEF7.md";
  if (service == "onedrive") return stem + "-LAPTOP7.md";
  return stem + " (Laptop's conflicted copy 2024-01-02).md";
}

// One document and one copy of it, already taken in, is where each test using this fixture starts.
// The id names the copy inside the conflicts folder, not the document, whose id is in doc.
struct DocConflict : ::testing::Test {
  ConflictProject p;
  std::string doc;
  std::string path;
  std::string mine_text;
  std::string theirs_text;
  std::string id;

  // The document is read before the copy is built from it, so both texts carry the same front
  // matter. The assertion at the end is fatal: when no copy was taken in, googletest skips the
  // test body, which could do nothing with an empty id.
  void SetUp() override {
    doc = p.add_doc("Chapter", "The rain fell on the old town.\n");
    path = p.path_of(doc);
    mine_text = p.read(path);
    theirs_text = with_body(mine_text, "The snow fell on the old town at night.\n");
    id = p.arrive(copy_name(path, "dropbox"), theirs_text);
    ASSERT_FALSE(id.empty());
  }

  // Both texts still exist: in the document, a recovery copy or the history.
  void expect_both_kept() {
    // Gathers every place a text may have ended up and compares whole files, so a text that lost
    // its front matter or a line counts as lost. The recovery folder is looked for first because
    // iterating a missing directory throws.
    std::vector<std::string> places{p.read(path)};
    if (p.exists(kRecoveryDir)) {
      for (const auto& e : std::filesystem::directory_iterator(p.abs(kRecoveryDir)))
        places.push_back(p.read(std::string(kRecoveryDir) + "/" + e.path().filename().string()));
    }
    // HEAD~1 is the state before the newest commit. After a resolution that committed, this is
    // where a replaced document's text remains, so the check has to run before anything else
    // commits.
    const std::string head = testing::run_git(p.root(), "show HEAD~1:" + path).out;
    places.push_back(head);
    for (const std::string& text : {mine_text, theirs_text}) {
      EXPECT_NE(std::ranges::find(places, text), places.end()) << text;
    }
  }

  // A choice whose move over the document failed: its resolution saved, its
  // text prepared, and the comparison that can finish it.
  ConflictCompare leave_prepared(const Resolution& resolution) {
    // The revision has to come from a comparison made before the fault is set. The choice's result
    // is dropped because it is meant to fail. Callers go on with the returned comparison, which
    // describes the state with the resolution pending.
    const ConflictCompare c = p.compare(id);
    // The first rename puts the prepared text in place; the second would move it.
    p.fa->fail_matching(testing::FaultOp::Rename, ".data", IoError::from_errno(EIO), 1);
    (void)choose_version(p.handle(), p.instance(), id, c.revision, resolution);
    // Without this the armed fault could also stop the later attempt to finish the move.
    p.fa->clear(testing::FaultOp::Rename);
    return p.compare(id);
  }
};

// Shows that the write lock is held across the final rename, by trying to write from inside that
// rename.
TEST_F(DocConflict, NoOtherProgramWritesTheDocumentWhileTheChosenTextReplacesIt) {
  // Another program's write, tried just as the chosen text is moved over the
  // document: it takes the project's write lock first, as every writer does.
  bool tried = false;
  // Two flags are needed: written staying false proves nothing unless tried shows that the hook
  // reached the right rename.
  bool written = false;
  // The hook runs before each rename, so it picks out the one whose source is the prepared text,
  // by its ".resolve-" start and ".data" extension. Other renames return at once.
  p.fa->before(testing::FaultOp::Rename, [&](const std::filesystem::path& from) {
    if (!from.filename().string().starts_with(".resolve-") || from.extension() != ".data") return;
    tried = true;
    // A separate DiskFileAccess plays the other program, going round the fault hooks of p.fa. It
    // waits zero milliseconds because the resolution cannot release its lock until this hook
    // returns, so a longer wait would gain nothing.
    auto lock = DiskFileAccess().lock_file(p.root() / project::kWriteLockFile, std::chrono::milliseconds(0));
    if (!lock) return;
    p.put(path, with_body(mine_text, "Saved by another program.\n"));
    written = true;
  });
  auto resolved = resolve_conflict(p.handle(), std::nullopt, id, theirs());
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_TRUE(tried);
  EXPECT_FALSE(written);
  EXPECT_EQ(p.read(path), theirs_text);
  // The lock refused inside the hook must be free again once the resolution has returned, or later
  // writers would stay shut out.
  EXPECT_TRUE(DiskFileAccess().lock_file(p.root() / project::kWriteLockFile, std::chrono::milliseconds(0)));
}

TEST_F(DocConflict, ReadShowsBothBodiesAndTheirDifferenceAtEitherGranularity) {
  auto detail = read_conflict(p.handle(), std::nullopt, id, DiffGranularity::word);
  ASSERT_TRUE(detail) << detail.error().message();
  EXPECT_EQ(detail->info.doc_id, doc);
  EXPECT_EQ(detail->mine, "The rain fell on the old town.\n");
  EXPECT_EQ(detail->theirs, "The snow fell on the old town at night.\n");
  // Pieces of one kind are joined across the whole diff. The inserted "snow" and " at night" lie
  // apart in the sentence and join to "snow at night", three words, while the single word "rain"
  // is deleted.
  std::string inserted, deleted;
  for (const DiffOp& op : detail->diff.ops) {
    if (op.kind == DiffOpKind::insert) inserted += op.text;
    if (op.kind == DiffOpKind::delete_) deleted += op.text;
  }
  EXPECT_EQ(deleted, "rain");
  EXPECT_EQ(inserted, "snow at night");
  EXPECT_EQ(detail->diff.inserted.words, 3u);

  auto chars = read_conflict(p.handle(), p.instance(), id, DiffGranularity::char_);
  ASSERT_TRUE(chars);
  std::string char_deleted;
  for (const DiffOp& op : chars->diff.ops)
    if (op.kind == DiffOpKind::delete_) char_deleted += op.text;
  EXPECT_EQ(char_deleted, "rai");  // "rain" -> "snow" keeps the "n"

  // The instance argument ties a request to one loading of the project. Leaving it out is
  // accepted, as above, but naming a different one gives NoProject even though the conflict
  // exists.
  auto wrong = read_conflict(p.handle(), "another load", id, DiffGranularity::word);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), CoreError::Kind::NoProject);
  auto missing = read_conflict(p.handle(), std::nullopt, "nothing.md", DiffGranularity::word);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::NotFound("that conflict copy"));
}

TEST_F(DocConflict, ARevisionHoldsUntilEitherSideOrTheRecordChanges) {
  // The two comparisons with nothing changed between them must agree, since a window keeps the
  // revision while the user reads and sends it back with the choice.
  const ConflictCompare first = p.compare(id);
  EXPECT_EQ(first.revision, p.compare(id).revision);
  EXPECT_EQ(first.instance, p.instance());
  EXPECT_FALSE(first.saved_refusal);
  EXPECT_FALSE(first.cleanup_pending);
  EXPECT_FALSE(first.pending_resolution);
  // Writes straight to the stored copy, so that only this side changes.
  p.put(std::string(kConflictsDir) + "/" + id, theirs_text + "more\n");
  const std::string after_copy = p.compare(id).revision;
  EXPECT_NE(after_copy, first.revision);
  p.put(path, mine_text + "more\n");
  // Compared with the revision taken after the copy changed, not with the first one. Against the
  // first, the earlier change alone would let this pass even if edits to the document were
  // ignored.
  EXPECT_NE(p.compare(id).revision, after_copy);
  // The compared conflict can no longer be resolved blindly.
  auto blind = resolve_conflict(p.handle(), std::nullopt, id, theirs());
  ASSERT_FALSE(blind);
  // resolve_conflict reports an outdated comparison as an error, while choose_version reports the
  // same state as a Refused outcome with the reason stale. Callers of the two have to look in
  // different places.
  EXPECT_EQ(blind.error(), CoreError::Conflict("this comparison"));
  // A choice on an old comparison is refused as stale.
  const ConflictOutcome old = choose_version(p.handle(), p.instance(), id, first.revision, theirs());
  ASSERT_TRUE(std::holds_alternative<ConflictOutcome::Refused>(old.value));
  EXPECT_EQ(std::get<ConflictOutcome::Refused>(old.value).reason, RefusalReason::stale);
}

TEST_F(DocConflict, ADeletedTargetReadsAsNullAndTheWholeCopyInserted) {
  std::filesystem::remove(p.abs(path));
  auto detail = read_conflict(p.handle(), std::nullopt, id, DiffGranularity::word);
  ASSERT_TRUE(detail) << detail.error().message();
  // A missing document is nullopt, not an empty string, so a caller can tell a deleted file from
  // one with an empty body.
  EXPECT_EQ(detail->mine, std::nullopt);
  // The size is asserted fatally because the next lines index the first operation.
  ASSERT_EQ(detail->diff.ops.size(), 1u);
  EXPECT_EQ(detail->diff.ops[0].kind, DiffOpKind::insert);
  EXPECT_EQ(detail->diff.ops[0].text, detail->theirs);
}

TEST_F(DocConflict, TheirsWritesTheCopyKeepsTheIdAndCommitsAResolveVersion) {
  const ConflictCompare c = p.compare(id);
  const ConflictOutcome out = choose_version(p.handle(), p.instance(), id, c.revision, theirs());
  ASSERT_TRUE(std::holds_alternative<ConflictOutcome::Applied>(out.value)) << json::to_json(out);
  const auto& applied = std::get<ConflictOutcome::Applied>(out.value);
  EXPECT_EQ(p.read(path), theirs_text);
  EXPECT_EQ(frontmatter::read_if_markdown(path, p.read(path)), doc);
  EXPECT_TRUE(applied.result.conflicts.empty());
  // This says whether the document file was written; choosing one's own text in the next test
  // gives false with an empty list of changes.
  EXPECT_EQ(applied.result.wrote_target, true);
  ASSERT_EQ(applied.result.changed.size(), 1u);
  EXPECT_EQ(applied.result.changed[0].id, doc);
  // The hash covers the body alone, without the front matter, so a change to the title by itself
  // would leave it the same.
  EXPECT_EQ(applied.result.changed[0].hash, project::hash_hex("The snow fell on the old town at night.\n"));
  ASSERT_TRUE(applied.result.version);
  EXPECT_EQ(applied.result.version->kind, VersionKind::resolve);
  // The list returned with the outcome carries the same sequence as the result, so a caller need
  // not fetch it again to be up to date.
  EXPECT_EQ(applied.list.sequence, applied.result.sequence);
  // The kinds come newest first, so the front one belongs to the resolution. The check for
  // emptiness is fatal because front() on an empty vector is undefined.
  ASSERT_FALSE(p.git_log_kinds().empty());
  EXPECT_EQ(p.git_log_kinds().front(), "resolve");
  // The copy, its record and the saved resolution are gone.
  for (const auto& e : std::filesystem::directory_iterator(p.abs(kConflictsDir)))
    ADD_FAILURE() << "left: " << e.path().filename();
  // The history's head before the resolution holds the earlier text, so no
  // previous- copy is needed; the copy is the document now.
  EXPECT_FALSE(p.exists(std::string(kRecoveryDir) + "/previous-" + id));
  expect_both_kept();
}

TEST_F(DocConflict, MineKeepsTheDocumentAndSavesTheCopyAsARecoveryCopy) {
  auto done = resolve_conflict(p.handle(), std::nullopt, id, mine());
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(p.read(path), mine_text);
  // Once the copy leaves the conflicts folder, its text would exist nowhere else, as the document
  // keeps its own. It is therefore saved under the copy's id before it counts as resolved.
  EXPECT_EQ(p.read(std::string(kRecoveryDir) + "/" + id), theirs_text);
  EXPECT_EQ(done->wrote_target, false);
  EXPECT_TRUE(done->changed.empty());
  EXPECT_FALSE(p.exists(std::string(kConflictsDir) + "/" + id));
  EXPECT_FALSE(p.exists(std::string(kConflictsDir) + "/" + id + ".json"));
  expect_both_kept();
}

TEST_F(DocConflict, MergedPutsTheTargetsFrontMatterBeforeTheMergedText) {
  auto done = resolve_conflict(p.handle(), std::nullopt, id, merged("The rain and the snow.\n"));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(p.read(path), with_body(mine_text, "The rain and the snow.\n"));
  // A merged text equals neither side, so both need another home: the copy goes to the recovery
  // folder, and the replaced document stays in the commit before the resolution.
  EXPECT_EQ(p.read(std::string(kRecoveryDir) + "/" + id), theirs_text);
  ASSERT_TRUE(done->version);
  expect_both_kept();
}

// Without a history the recovery folder has to hold what the document no longer does: the copy for
// mine, the earlier document for theirs, and both for a merge.
TEST(ConflictResolveNoHistory, EveryWayKeepsBothTextsWithoutAHistory) {
  for (const Resolution& r : {mine(), theirs(), merged("A third text.\n")}) {
    // A new project for each choice keeps the recovery copies of one round from satisfying the
    // checks of the next.
    ConflictProject p(false);
    const std::string doc = p.add_doc("Chapter", "Mine.\n");
    const std::string path = p.path_of(doc);
    const std::string mine_text = p.read(path);
    const std::string theirs_text = with_body(mine_text, "Theirs.\n");
    const std::string id = p.arrive(copy_name(path, "syncthing"), theirs_text);
    auto done = resolve_conflict(p.handle(), std::nullopt, id, r);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_FALSE(done->version);
    std::vector<std::string> places{p.read(path)};
    // No check that the folder exists comes first, since all three choices must leave at least one
    // copy in it.
    for (const auto& e : std::filesystem::directory_iterator(p.abs(kRecoveryDir)))
      places.push_back(p.read(std::string(kRecoveryDir) + "/" + e.path().filename().string()));
    EXPECT_NE(std::ranges::find(places, mine_text), places.end()) << json::to_json(r);
    EXPECT_NE(std::ranges::find(places, theirs_text), places.end()) << json::to_json(r);
  }
}

TEST(ConflictResolveSources, CopiesOfEachServiceAreTakenInComparedAndResolved) {
  for (std::string_view service : {"dropbox", "syncthing", "onedrive"}) {
    ConflictProject p;
    p.store().files.in_sync_folder = true;
    const std::string doc = p.add_doc("Chapter", "One two three.\n");
    const std::string path = p.path_of(doc);
    const std::string theirs_text = with_body(p.read(path), "One two four.\n");
    const std::string id = p.arrive(copy_name(path, service), theirs_text);
    auto list = list_conflicts(p.handle());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u) << service;
    // The loop's strings serve twice: they select the file name pattern and are the text form
    // expected for the detected source.
    EXPECT_EQ(json::enum_text((*list)[0].source), service);
    EXPECT_EQ((*list)[0].doc_id, doc);
    const ConflictCompare c = p.compare(id, DiffGranularity::char_);
    // At character level "three" and "four" share one letter, the "r", so of the four letters in
    // the new word three count as inserted.
    EXPECT_EQ(c.detail.diff.inserted.chars, 3u) << service;  // "our"
    const ConflictOutcome out = choose_version(p.handle(), p.instance(), id, c.revision, theirs());
    EXPECT_TRUE(std::holds_alternative<ConflictOutcome::Applied>(out.value)) << json::to_json(out);
    EXPECT_EQ(p.read(path), theirs_text);
  }
}

// A resolution stopped between any two of its phases is finished by the
// next choice, and ends with the copy's text in place and the files gone.
TEST(ConflictResolveResume, AStopAfterEachPhaseIsResumedByTheNextChoice) {
  const IoError eio = IoError::from_errno(EIO);
  // One way to stop a choice, and the state it must leave on disk. The op, needle and skip say
  // where it fails; the last three fields say what should be found afterwards.
  struct Stop {
    const char* name;
    testing::FaultOp op;
    std::string needle;
    // How many matching operations succeed before one fails. With 1, the first goes through and
    // the second fails.
    int skip;
    bool returned;  // the first choice fails instead of ending cleanup_pending
    ResolvePhase left;
    // Whether the prepared text still waits beside the record. Together with the phase this tells
    // two states apart: Prepared with the text waiting means not moved, Prepared without it means
    // moved but not yet marked.
    bool prepared_left;
  };
  // The rows follow the order of work: save the record and text, move the text, mark Applied,
  // commit, mark HistoryDone, clean up. Record writes are counted by skip: the first saves
  // Prepared, the second marks Applied and the third HistoryDone. Skipping 1 therefore leaves
  // Prepared on disk after the move, and skipping 2 leaves Applied after the commit.
  const std::vector<Stop> stops{
      {"prepared, not moved", testing::FaultOp::Rename, ".data", 1, true, ResolvePhase::Prepared, true},
      {"moved, not marked", testing::FaultOp::WriteFresh, ".json.", 1, false, ResolvePhase::Prepared,
       false},
      {"applied, no history", testing::FaultOp::ReadRegular, "Other", 0, false, ResolvePhase::Applied, false},
      {"committed, not marked", testing::FaultOp::WriteFresh, ".json.", 2, false, ResolvePhase::Applied,
       false},
      {"history done, not cleaned", testing::FaultOp::RemoveFile, ".md.json", 0, false, ResolvePhase::HistoryDone,
       false},
  };
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.name);
    ConflictProject p;
    const std::string doc = p.add_doc("Chapter", "Mine.\n");
    // The third stop needs this second document: failing to read it keeps the version from being
    // made, while the resolved document itself is unaffected.
    p.add_doc("Other", "Another scene.\n");
    const std::string path = p.path_of(doc);
    const std::string theirs_text = with_body(p.read(path), "Theirs.\n");
    const std::string id = p.arrive(copy_name(path, "dropbox"), theirs_text);
    const ConflictCompare c = p.compare(id);

    p.fa->fail_matching(stop.op, stop.needle, eio, stop.skip);
    const ConflictOutcome first = choose_version(p.handle(), p.instance(), id, c.revision, theirs());
    // The fault is lifted before the second choice, which has to get past the same step.
    p.fa->clear(stop.op);
    // The move is the dividing point. A failure before it leaves the document unchanged and is
    // refused with retry; a failure after it cannot be called refused, as the chosen text is
    // already in place, so the outcome is CleanupPending.
    if (stop.returned) {
      ASSERT_TRUE(std::holds_alternative<ConflictOutcome::Refused>(first.value)) << json::to_json(first);
      EXPECT_EQ(std::get<ConflictOutcome::Refused>(first.value).reason, RefusalReason::retry);
    } else {
      ASSERT_TRUE(std::holds_alternative<ConflictOutcome::CleanupPending>(first.value)) << json::to_json(first);
    }
    // Read from disk rather than taken from the outcome, because a restarted program would have
    // just this record to go on.
    auto saved = json::read_text<Progress>(p.read(resolution_path(id)));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->phase, stop.left);
    EXPECT_EQ(p.exists(prepared_text_path(id)), stop.prepared_left);
    const ConflictCompare pending = p.compare(id);
    EXPECT_EQ(pending.pending_resolution, theirs());
    // In these states the two flags are opposites. Text still waiting means the resolution can be
    // finished or dropped; text already moved means that only the remaining steps are left.
    EXPECT_EQ(pending.cleanup_pending, !stop.prepared_left);
    EXPECT_EQ(pending.pending_finishable, stop.prepared_left);

    // The window chooses again with the revision it was shown first.
    const ConflictOutcome again = choose_version(p.handle(), p.instance(), id, c.revision, theirs());
    ASSERT_TRUE(std::holds_alternative<ConflictOutcome::Applied>(again.value)) << json::to_json(again);
    EXPECT_EQ(p.read(path), theirs_text);
    EXPECT_FALSE(p.exists(resolution_path(id)));
    EXPECT_FALSE(p.exists(std::string(kConflictsDir) + "/" + id));
    const std::vector<std::string> kinds = p.git_log_kinds();
    // Searches the whole log, so it checks that a resolve version exists, not where it stands or
    // how many there are.
    EXPECT_NE(std::ranges::find(kinds, "resolve"), kinds.end());
  }
}

TEST_F(DocConflict, APreparedResolutionIsFinishedOrDiscardedOnlyOnItsOwnComparison) {
  const ConflictCompare pending = leave_prepared(merged("Both.\n"));
  ASSERT_TRUE(pending.pending_finishable);

  // Tests for failure first, since error() is meaningful just when the result holds no value.
  const auto stale = [](const Result<ConflictCompare>& r) {
    return !r && r.error() == CoreError::Conflict("this comparison");
  };
  // Each of these calls gets one thing wrong: first the revision with the right resolution, then
  // the resolution with the right revision. Both must match, or a window showing an older state
  // could drop a merge it never displayed.
  EXPECT_TRUE(stale(discard_conflict(p.handle(), p.instance(), id, "old", merged("Both.\n"))));
  EXPECT_TRUE(stale(discard_conflict(p.handle(), p.instance(), id, pending.revision, theirs())));
  const ConflictOutcome other = prepare_choice(p.handle(), p.instance(), id, pending.revision, theirs());
  EXPECT_TRUE(std::holds_alternative<ConflictOutcome::Refused>(other.value));

  auto dropped = discard_conflict(p.handle(), p.instance(), id, pending.revision, merged("Both.\n"));
  ASSERT_TRUE(dropped) << dropped.error().message();
  EXPECT_FALSE(dropped->pending_resolution);
  EXPECT_FALSE(p.exists(resolution_path(id)));
  EXPECT_FALSE(p.exists(prepared_text_path(id)));
  EXPECT_EQ(p.read(path), mine_text);
  // The call that has just succeeded is stale when repeated, because the resolution it names is
  // gone. Preparing that choice on the same revision is refused in the same way.
  EXPECT_TRUE(stale(discard_conflict(p.handle(), p.instance(), id, pending.revision, merged("Both.\n"))));
  const ConflictOutcome none = prepare_choice(p.handle(), p.instance(), id, pending.revision, merged("Both.\n"));
  ASSERT_TRUE(std::holds_alternative<ConflictOutcome::Refused>(none.value));
  EXPECT_EQ(std::get<ConflictOutcome::Refused>(none.value).reason, RefusalReason::stale);
}

// Another program's discard and this program's finishing of a prepared
// resolution meet at the write lock: a discard waits for it, and a discard
// made between this program's look and its lock leaves the copy in place.
TEST_F(DocConflict, ADiscardElsewhereNeverMakesAChoiceTakeTheCopyForMoved) {
  const ConflictCompare pending = leave_prepared(merged("Both.\n"));
  ASSERT_TRUE(pending.pending_finishable);

  // Makes the next lock attempt fail as if another program held it. The discard must report Busy
  // and leave both files, as removing them without the lock could cut into a move under way.
  p.fa->fail_times(testing::FaultOp::LockFile, 1, IoError::make(IoKind::ResourceBusy, "held"));
  auto waited = discard_conflict(p.handle(), p.instance(), id, pending.revision, merged("Both.\n"));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind(), CoreError::Kind::Busy);
  EXPECT_TRUE(p.exists(resolution_path(id)));
  EXPECT_TRUE(p.exists(prepared_text_path(id)));

  // The other program drops the record and the prepared text just before
  // this program's choice takes the write lock to move the text.
  bool discarded = false;
  // The hook acts at the first attempt on the write lock and then stays idle. The flag also proves
  // afterwards that the discard really took place in that gap.
  p.fa->before(testing::FaultOp::LockFile, [&](const std::filesystem::path& lock) {
    if (discarded || lock.filename() != "write.lock") return;
    discarded = true;
    std::filesystem::remove(p.abs(resolution_path(id)));
    std::filesystem::remove(p.abs(prepared_text_path(id)));
  });
  const ConflictOutcome out = choose_version(p.handle(), p.instance(), id, pending.revision, merged("Both.\n"));
  // Replaced by an empty hook because the old one refers to a local variable of this test, while
  // the fixture that holds the hook lives on after the body ends.
  p.fa->before(testing::FaultOp::LockFile, [](const std::filesystem::path&) {});
  ASSERT_TRUE(discarded);
  ASSERT_TRUE(std::holds_alternative<ConflictOutcome::Refused>(out.value)) << json::to_json(out);
  EXPECT_EQ(std::get<ConflictOutcome::Refused>(out.value).reason, RefusalReason::stale);
  // A Prepared record whose text file is gone would otherwise read as already moved, as in the
  // second stop of the resume test. Acting on the state seen before the lock would then clean up
  // the copy although its merge was never written, so the state has to be looked at again under
  // the lock.
  EXPECT_EQ(p.read(std::string(kConflictsDir) + "/" + id), theirs_text);
  EXPECT_EQ(p.read(path), mine_text);
}

// A saved resolution that does not read: the conflict still reads and
// compares, choices are refused, and a discard on its comparison drops it,
// keeping what it would have written.
TEST_F(DocConflict, AnUnreadableSavedResolutionCanBeDiscarded) {
  // A record cut off in the middle, as JSON that cannot be parsed, next to a prepared text that is
  // intact.
  p.put(resolution_path(id), "{\"info\":");
  p.put(prepared_text_path(id), "A merge typed by hand.\n");
  ::testing::internal::CaptureStderr();
  auto list = list_conflicts(p.handle());
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  const ConflictCompare c = p.compare(id);
  EXPECT_FALSE(c.pending_resolution);
  const ConflictOutcome refused = choose_version(p.handle(), p.instance(), id, c.revision, theirs());
  ASSERT_TRUE(std::holds_alternative<ConflictOutcome::Refused>(refused.value));
  // The reason is invalid, not stale: comparing again would not help, so the record has to be
  // discarded before any choice can go on.
  EXPECT_EQ(std::get<ConflictOutcome::Refused>(refused.value).reason, RefusalReason::invalid);

  // With a readable record the resolution given must equal the saved one. Here nothing can be read
  // to compare it with, so the revision alone decides and mine() is accepted.
  auto dropped = discard_conflict(p.handle(), p.instance(), id, c.revision, mine());
  ASSERT_TRUE(dropped) << dropped.error().message();
  EXPECT_FALSE(p.exists(resolution_path(id)));
  EXPECT_FALSE(p.exists(prepared_text_path(id)));
  // A merge typed by hand may exist nowhere else, so it is kept under a "prepared-" name, apart
  // from the name a recovery copy of the conflict copy itself would take.
  EXPECT_EQ(p.read(std::string(kRecoveryDir) + "/prepared-" + id), "A merge typed by hand.\n");
  // Uses the revision that the discard returned, which describes the conflict without its broken
  // record.
  const ConflictOutcome out = choose_version(p.handle(), p.instance(), id, dropped->revision, theirs());
  EXPECT_TRUE(std::holds_alternative<ConflictOutcome::Applied>(out.value)) << json::to_json(out);
}

TEST_F(DocConflict, AcknowledgingWritesTheNoticeOnce) {
  auto first = acknowledge_conflict(p.handle(), p.instance(), id);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->conflicts.size(), 1u);
  EXPECT_FALSE(first->conflicts[0].notice_unread);
  const std::string notice = std::string(kConflictsDir) + "/" + notice_file_name(id);
  // The notice holds the hash of the copy's record, not just a mark, so a record that changes
  // later no longer matches and the conflict shows as unread again.
  EXPECT_EQ(p.read(notice), project::hash_hex(p.read(std::string(kConflictsDir) + "/" + id + ".json")));
  auto second = acknowledge_conflict(p.handle(), p.instance(), id);
  ASSERT_TRUE(second);
  // An unchanged sequence shows that repeating the call made no new state for other windows to
  // pick up.
  EXPECT_EQ(second->sequence, first->sequence);
  EXPECT_FALSE(second->conflicts[0].notice_unread);
}

// One conflict is filled in by hand and altered step by step, so each expectation depends on the
// assignments above it and a new case must restore what it changes. A plan ends in one of three
// ways: an error, nullopt when nothing needs writing, or the full text to write.
TEST(ConflictPlan, WhatEachResolutionWouldWrite) {
  ConflictProject p(false);
  const std::string doc = p.add_doc("Chapter", "Mine.\n");
  const std::string path = p.path_of(doc);
  const std::string mine_text = p.read(path);
  LoadedConflict c;
  c.info.kind = ConflictKind::Doc;
  c.info.path = path;
  c.info.doc_id = doc;
  c.writable = true;
  c.mine = mine_text;
  // Captures by reference, so each call sees the conflict as it stands at that moment.
  const auto plan = [&](const Resolution& r) { return plan_resolution(p.store(), c, r); };

  EXPECT_EQ(plan(mine()).value(), std::nullopt);  // even without a copy
  EXPECT_EQ(plan(theirs()).error(), CoreError::Conflict("this comparison"));
  // The copy names a different id. Taking it as it is would turn the document into another one, so
  // the plan keeps the target's id and takes the copy's body.
  c.theirs = "---\nid: someone-else\ntitle: Chapter\n---\nTheirs.\n";
  auto other_id = plan(theirs());
  // Fatal because the next line unwraps twice: the result first, then the optional text inside it.
  ASSERT_TRUE(other_id) << other_id.error().message();
  EXPECT_EQ(frontmatter::read_if_markdown(path, **other_id), doc);
  EXPECT_NE((*other_id)->find("Theirs.\n"), std::string::npos);
  EXPECT_EQ(plan(merged("Merged.\n")).value(), with_body(mine_text, "Merged.\n"));
  c.theirs = mine_text;
  EXPECT_EQ(plan(theirs()).value(), std::nullopt);  // the same text: nothing to write
  c.writable = false;
  EXPECT_EQ(plan(theirs()).error(), no_safe_place());

  // A target without front matter takes the copy unchanged when the ids agree.
  c.writable = true;
  c.mine = "plain\n";
  c.info.doc_id.reset();
  c.theirs = "also plain\n";
  EXPECT_EQ(plan(theirs()).value(), "also plain\n");
  // Here the target has no id to put in place of the copy's, so accepting the text would give the
  // file a new identity. It is refused.
  c.theirs = "---\nid: x1\n---\nwith an id\n";
  EXPECT_EQ(plan(theirs()).error(), no_safe_place());

  c.info.kind = ConflictKind::Project;
  c.info.path = "zazuv.yaml";
  c.mine = p.read("zazuv.yaml");
  // Unlike a document's id, a foreign project id is not replaced by the target's own; the whole
  // file is turned down.
  c.theirs = "id: another-project\ntitle: Book\n";
  EXPECT_EQ(plan(theirs()).error(), no_safe_place());
  c.theirs = "title: [unclosed\n";
  EXPECT_EQ(plan(theirs()).error(), CoreError::Invalid("the replacement file does not read"));

  c.info.kind = ConflictKind::Collections;
  c.info.path = "collections.yaml";
  c.mine.reset();
  // The unclosed list set for the project case is still in c.theirs, so this shows that a
  // collections file must parse too, even when no current file exists.
  EXPECT_EQ(plan(theirs()).error(), CoreError::Invalid("the replacement file does not read"));

  // Folder files of the research folder and the codex are the program's to write.
  c.info.kind = ConflictKind::Folder;
  c.info.doc_id = "f1";
  c.theirs = "id: f1\ntitle: Notes\n";
  for (const char* held : {"research/_folder.yaml", "codex/characters/_folder.yaml"}) {
    c.info.path = held;
    EXPECT_EQ(plan(theirs()).error(), no_safe_place()) << held;
  }
  c.info.path = "manuscript/Part/_folder.yaml";
  EXPECT_EQ(plan(theirs()).value(), "id: f1\ntitle: Notes\n");
  c.theirs = "title: Notes\n";  // no id: the folder's own is put first
  EXPECT_EQ(plan(theirs()).value(), "id: f1\ntitle: Notes\n");
  // A missing id is filled in, as just above, but a different one is refused, because the folder
  // would change identity.
  c.theirs = "id: other\ntitle: Notes\n";
  EXPECT_EQ(plan(theirs()).error(), no_safe_place());
}

// A name is reused when the bytes stored under it are the same, which lets a repeated attempt save
// again without piling up copies. Other bytes get the first number that fits, starting at 2, so
// "c" passes the plain name and "-2" and lands on "-3".
TEST(ConflictRecovery, CopiesReuseTheSameBytesAndNumberOthers) {
  ConflictProject p(false);
  ProjectFiles& files = p.store().files;
  EXPECT_EQ(save_recovery_copy(files, "Scene.dropbox.1700000000.theirs.md", "a").value(),
            ".zazuv/recovery/Scene.dropbox.1700000000.theirs.md");
  EXPECT_EQ(save_recovery_copy(files, "Scene.dropbox.1700000000.theirs.md", "a").value(),
            ".zazuv/recovery/Scene.dropbox.1700000000.theirs.md");
  EXPECT_EQ(save_recovery_copy(files, "Scene.dropbox.1700000000.theirs.md", "b").value(),
            ".zazuv/recovery/Scene.dropbox.1700000000.theirs-2.md");
  EXPECT_EQ(save_recovery_copy(files, "Scene.dropbox.1700000000.theirs.md", "c").value(),
            ".zazuv/recovery/Scene.dropbox.1700000000.theirs-3.md");
  EXPECT_EQ(save_recovery_copy(files, "notes", "a").value(), ".zazuv/recovery/notes");
  EXPECT_EQ(save_recovery_copy(files, "notes", "b").value(), ".zazuv/recovery/notes-2");
  // The number goes before the extension, but a leading dot does not begin one: ".hidden" becomes
  // ".hidden-2", not "-2.hidden".
  EXPECT_EQ(save_recovery_copy(files, ".hidden", "a").value(), ".zazuv/recovery/.hidden");
  EXPECT_EQ(save_recovery_copy(files, ".hidden", "b").value(), ".zazuv/recovery/.hidden-2");
  EXPECT_EQ(p.read(".zazuv/recovery/Scene.dropbox.1700000000.theirs-3.md"), "c");
}

TEST(ConflictRecovery, ACopyAnotherProgramSavesUnderTheFreeNameMeanwhileIsKept) {
  ConflictProject p(false);
  const std::string name = "Scene.dropbox.1700000000.theirs.md";
  const std::string taken = ".zazuv/recovery/" + name;
  // The name is free when it is chosen and taken just before the rename. A rename that replaces
  // would destroy the other program's file; this kind fails instead, and the next number is tried.
  // The hook may run again for that second rename, hence its test for existence.
  p.fa->before(testing::FaultOp::RenameNoreplace, [&](const std::filesystem::path&) {
    if (!p.exists(taken)) p.put(taken, "theirs");
  });
  EXPECT_EQ(save_recovery_copy(p.store().files, name, "ours").value(), ".zazuv/recovery/Scene.dropbox.1700000000.theirs-2.md");
  EXPECT_EQ(p.read(taken), "theirs");
  EXPECT_EQ(p.read(".zazuv/recovery/Scene.dropbox.1700000000.theirs-2.md"), "ours");
}

}  // namespace
}  // namespace zazuv::conflicts

namespace zazuv::conflicts {
namespace {

// Each side's order is looked up among the files really in the folder, so an entry can be found,
// missing or ambiguous.
TEST(FolderConflict, OrdersOfBothSidesAreMatchedToTheFoldersChildren) {
  ConflictProject p;
  auto part = binder::create_node_op(p.handle(), p.store().index.root, NodeKind::folder, "Part", std::nullopt,
                                     std::nullopt, std::nullopt);
  ASSERT_TRUE(part) << part.error().message();
  const std::string folder = p.path_of(part->id);
  p.put(folder + "/a.md", "---\nid: ca\ntitle: Alpha\n---\n");
  p.put(folder + "/b.md", "---\nid: cb\n---\n");
  // Repeats the id of b.md on purpose. With two files to choose from, "cb" is ambiguous and gets
  // no title.
  p.put(folder + "/c.md", "---\nid: cb\n---\n");
  const std::string file = folder + "/_folder.yaml";
  p.put(file, "id: " + part->id + "\ntitle: Part\norder: [ca, cb]\n");
  const std::string id = p.arrive(folder + "/_folder (Laptop's conflicted copy 2024-01-02).yaml",
                                  "id: " + part->id + "\ntitle: Part Two\norder: [gone, ca]\n");
  const ConflictCompare c = p.compare(id);
  EXPECT_EQ(c.detail.info.kind, ConflictKind::Folder);
  EXPECT_EQ(c.detail.mine, p.read(file));  // folder files compare whole
  ASSERT_TRUE(c.folder);
  using Entries = std::vector<ConflictOrderEntry>;
  // Each entry holds its id, its position in that side's list, the title if one was found, and its
  // status. "ca" stands at 0 here and at 1 in the saved order.
  EXPECT_EQ(c.folder->current, (ConflictOrder{ConflictOrder::Order{Entries{
                                   {"ca", 0, "Alpha", OrderEntryStatus::found},
                                   {"cb", 1, std::nullopt, OrderEntryStatus::ambiguous}}}}));
  EXPECT_EQ(c.folder->saved, (ConflictOrder{ConflictOrder::Order{Entries{
                                 {"gone", 0, std::nullopt, OrderEntryStatus::missing},
                                 {"ca", 1, "Alpha", OrderEntryStatus::found}}}}));
  EXPECT_TRUE(c.folder->metadata_changed);

  // Folder files cannot take a merged text. The refusal changes nothing, so the same revision
  // still works for the next choice.
  const ConflictOutcome merged_folder = choose_version(p.handle(), p.instance(), id, c.revision, merged("x: 1\n"));
  ASSERT_TRUE(std::holds_alternative<ConflictOutcome::Refused>(merged_folder.value));
  EXPECT_EQ(std::get<ConflictOutcome::Refused>(merged_folder.value).reason, RefusalReason::unsafe_target);
  const ConflictOutcome out = choose_version(p.handle(), p.instance(), id, c.revision, theirs());
  ASSERT_TRUE(std::holds_alternative<ConflictOutcome::Applied>(out.value)) << json::to_json(out);
  EXPECT_NE(p.read(file).find("Part Two"), std::string::npos);
}

TEST(FolderConflict, OrderAndMetadataOfOneSide) {
  // Three cases stay apart: no file is Missing, text that does not parse is Invalid, and a file
  // without an order key is a valid, empty order.
  EXPECT_EQ(parse_order_file(std::nullopt, {}), ConflictOrder{ConflictOrder::Missing{}});
  EXPECT_EQ(parse_order_file("order: {", {}), ConflictOrder{ConflictOrder::Invalid{}});
  EXPECT_EQ(parse_order_file("title: T\n", {}), ConflictOrder{ConflictOrder::Order{}});
  // The order key and the sequence of the keys are left out of the comparison, so two files that
  // differ in these alone have the same metadata.
  EXPECT_FALSE(folder_metadata_changed("title: T\norder: [a]\n", "order: [b]\ntitle: T\n"));
  EXPECT_TRUE(folder_metadata_changed("title: T\n", "title: U\n"));
  // A list at the top level has no keys, so it counts the same as a missing file, while a real
  // title against a missing file is a change.
  EXPECT_FALSE(folder_metadata_changed(std::nullopt, "- a list\n"));
  EXPECT_TRUE(folder_metadata_changed(std::nullopt, "title: T\n"));
}

}  // namespace
}  // namespace zazuv::conflicts
