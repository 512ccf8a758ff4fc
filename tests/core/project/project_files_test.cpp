// The project file layer: path checks, own-change notes, counters, the disk
// hook and redaction.

#include "core/project/project_files.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/fs/disk_file_access.hpp"
#include "base/hash/hash_hex.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

namespace sfs = std::filesystem;
using testing::FaultFileAccess;
using testing::FaultOp;
using testing::put_file;
using testing::slurp;
using testing::TempDir;
using namespace std::chrono_literals;

// True when the text ends with "#" and eight lower-case hex digits.
bool has_hash_suffix(std::string_view key) {
  // The size test must come first: on a shorter key, key.size() - 9 would wrap around to a huge
  // index.
  if (key.size() < 9 || key[key.size() - 9] != '#') return false;
  return std::all_of(key.end() - 8, key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Stores one inner vector for each call, so a test can check how paths were grouped into calls as
// well as their order.
struct Recorder : DiskHook {
  std::vector<std::vector<std::string>> calls;
  void paths_changed(const std::vector<std::string>& rel_paths) override { calls.push_back(rel_paths); }
};

// Counts before it throws, so an attempted call is recorded even though it never returns normally.
struct Thrower : DiskHook {
  int calls = 0;
  void paths_changed(const std::vector<std::string>&) override {
    ++calls;
    throw std::runtime_error("hook fault");
  }
};

// A project folder with a clock the test moves by hand.
struct Fixture {
  // The order of these members matters: files is built from dir and fa, and members are
  // initialised in the order they are declared.
  TempDir dir;
  // Shared with files, so a test can queue failures or count calls after the project has been set
  // up.
  std::shared_ptr<FaultFileAccess> fa = std::make_shared<FaultFileAccess>();
  ProjectFiles files = project::new_files(dir.path(), fa);
  MonotonicTime now = MonotonicTime{} + 1000s;

  Fixture() {
    // The lambda captures this, so a Fixture must not be copied: the copy's files would go on
    // reading the clock of the first one. Helpers therefore take it by reference.
    files.clock = [this] { return now; };
  }
  sfs::path abs(std::string_view rel) const { return dir.path() / rel; }
  // A running total that starts at 0 for a new Fixture. Tests with several steps compare the value
  // before and after each one.
  std::uint64_t changes() const { return files.change_counter->load(); }
  std::uint64_t folder_ops() const { return files.folder_op_counter->load(); }
};

TEST(ProjectPathTest, RefusesPathsThatCouldLeaveOrAlterTheProject) {
  Fixture f;
  // The refused forms are a parent step, a leading, doubled or trailing slash, a drive prefix, a
  // backslash, a trailing dot or space, and the device name con. The test has no platform
  // condition, so names that trouble only Windows are refused everywhere.
  for (const char* rel : {"manuscript/../zazuv.yaml", "/manuscript", "manuscript//a.md", "C:/x", "a\\b.md",
                          "notes.", "manuscript/con.md", "manuscript/", "..", "manuscript/a.md "}) {
    SCOPED_TRACE(rel);
    auto r = project::resolve_path(f.files, rel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::Invalid(std::string("unsafe project path ") + rel));
  }
  // The empty path is valid and stands for the project root.
  EXPECT_EQ(*project::resolve_path(f.files, ""), f.dir.path());
  EXPECT_EQ(*project::resolve_path(f.files, "manuscript/Chapter 1.md"), f.abs("manuscript/Chapter 1.md"));
  ProjectFiles slashed = f.files;
  slashed.root = f.dir.path() / "";  // a root written with its trailing separator
  // Compares the exact text through native(). Equality of sfs::path goes by components, so it
  // would not notice a doubled separator after the root.
  EXPECT_EQ(project::resolve_path(slashed, "manuscript/Chapter 1.md")->native(), f.abs("manuscript/Chapter 1.md").native());
  // This function neither refuses nor resolves anything: the .. step is still in the result. A
  // path that has not been checked belongs in resolve_path.
  EXPECT_EQ(project::join_unchecked(f.files, "a/../b"), f.dir.path() / "a" / ".." / "b");
  EXPECT_EQ(project::format_error(f.files, "zazuv.yaml", "bad"),
            CoreError::Format(f.abs("zazuv.yaml").string(), "bad"));
}

TEST(ProjectPathTest, WritesRefuseToGoThroughALinkToOutside) {
  Fixture f;
  TempDir outside;
  put_file(outside / "victim.md", "theirs");
  put_file(f.abs("manuscript/a.md"), "mine");
  // One link leads to a folder and the other to a file, which covers a link in the middle of a
  // path and one at its end.
  sfs::create_symlink(outside.path(), f.abs("manuscript/out"));
  sfs::create_symlink(outside / "victim.md", f.abs("manuscript/linked.md"));

  // A failed ASSERT leaves only this lambda, so the calls after it still run.
  const auto expect_unsafe = [&](const Result<void>& r, std::string_view rel) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::Invalid(fmt::format("unsafe project path {}", rel)));
  };
  expect_unsafe(project::write_file(f.files, "manuscript/out/new.md", "x"), "manuscript/out/new.md");
  expect_unsafe(project::write_file(f.files, "manuscript/linked.md", "x"), "manuscript/linked.md");
  expect_unsafe(project::create_dir_all(f.files, "manuscript/out/sub"), "manuscript/out/sub");
  expect_unsafe(project::create_dir_all_synced(f.files, "manuscript/out/sub"), "manuscript/out/sub");
  expect_unsafe(project::remove_file(f.files, "manuscript/out/victim.md"), "manuscript/out/victim.md");
  // Both ends of a move are checked, and the error names the end that crosses the link: the target
  // here, the source in the next call.
  expect_unsafe(project::move_path(f.files, "manuscript/a.md", "manuscript/out/a.md"), "manuscript/out/a.md");
  expect_unsafe(project::move_path(f.files, "manuscript/out/victim.md", "manuscript/b.md"),
                "manuscript/out/victim.md");

  EXPECT_EQ(slurp(outside / "victim.md"), "theirs");
  // The single entry is victim.md, so none of the refused calls created new.md, sub or a.md
  // outside.
  EXPECT_EQ(std::distance(sfs::directory_iterator(outside.path()), sfs::directory_iterator()), 1);
  EXPECT_EQ(slurp(f.abs("manuscript/a.md")), "mine");
  // Refused calls do not move the change counter.
  EXPECT_EQ(f.changes(), 0u);

  // A link itself may be removed or moved: that never follows it.
  ASSERT_TRUE(project::move_path(f.files, "manuscript/linked.md", "manuscript/moved.md"));
  EXPECT_TRUE(sfs::is_symlink(f.abs("manuscript/moved.md")));
  ASSERT_TRUE(project::remove_link(f.files, "manuscript/out"));
  EXPECT_EQ(slurp(outside / "victim.md"), "theirs");
}

TEST(ProjectWriteTest, ABatchLooksAtEachFolderOnceAndNeverWritesThroughALink) {
  Fixture f;
  TempDir outside;
  put_file(outside / "victim.md", "theirs");
  sfs::create_directories(f.abs("manuscript"));
  sfs::create_symlink(outside.path(), f.abs("manuscript/out"));

  // The name ab starts with the text of a but is a sibling folder, so remembering a as already
  // checked must not cover ab.
  ASSERT_TRUE(project::create_dirs(f.files, {"manuscript/a", "manuscript/a/b", "manuscript/ab"}));
  // A refused path ends the batch: c was made before it and stays, while d after it is never made.
  // This differs from write_files below, which carries on.
  auto made = project::create_dirs(f.files, {"manuscript/c", "manuscript/out/sub", "manuscript/d"});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), CoreError::Invalid("unsafe project path manuscript/out/sub"));
  EXPECT_TRUE(sfs::is_directory(f.abs("manuscript/c")));
  EXPECT_FALSE(sfs::exists(f.abs("manuscript/d")));

  // Read after the folders are made, so the difference at the end covers write_files alone. That
  // comes to 9: manuscript, a, a/b and ab once each, out twice, and three files.
  const int looked_before = f.fa->calls(FaultOp::IsLink);
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"manuscript/a/b/1.md", "one"}, {"manuscript/out/x.md", "x"}, {"manuscript/a/b/2.md", "two"},
      {"manuscript/out/y.md", "y"},   {"manuscript/ab/3.md", "three"},
  };
  // Gives one result for each write, in the order of the input, and a refused write does not stop
  // the later ones. The loop below relies on this when it pairs results[i] with writes[i].
  const std::vector<Result<void>> results = project::write_files(f.files, writes);
  ASSERT_EQ(results.size(), writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(writes[i].first);
    if (writes[i].first.starts_with("manuscript/out/")) {
      ASSERT_FALSE(results[i]);
      EXPECT_EQ(results[i].error(), CoreError::Invalid(fmt::format("unsafe project path {}", writes[i].first)));
    } else {
      ASSERT_TRUE(results[i]) << results[i].error().message();
      EXPECT_EQ(slurp(f.abs(writes[i].first)), writes[i].second);
      EXPECT_TRUE(project::is_own_change(f.files, f.abs(writes[i].first)));
    }
  }
  EXPECT_EQ(std::distance(sfs::directory_iterator(outside.path()), sfs::directory_iterator()), 1);
  EXPECT_EQ(slurp(outside / "victim.md"), "theirs");
  // manuscript, a, a/b, out (for each write below it), ab and the three files.
  EXPECT_EQ(f.fa->calls(FaultOp::IsLink) - looked_before, 9);
}

TEST(OwnChangeTest, ABatchReplacesEarlierNotesOfItsPaths) {
  Fixture f;
  sfs::create_directories(f.abs("manuscript"));
  ASSERT_TRUE(project::write_file(f.files, "manuscript/a.md", "draft"));
  ASSERT_TRUE(project::create_dir_all(f.files, "manuscript/sub"));
  const std::vector<std::pair<std::string, std::string>> writes = {{"manuscript/a.md", "second"},
                                                                   {"manuscript/b.md", "b"}};
  for (const Result<void>& r : project::write_files(f.files, writes)) ASSERT_TRUE(r) << r.error().message();

  const auto notes_at = [&](const sfs::path& p) {
    return std::count_if(f.files.own_changes.notes.begin(), f.files.own_changes.notes.end(),
                         [&](const OwnChangeNote& n) { return n.path == p; });
  };
  // The earlier write had already noted a.md. The batch replaces that note instead of adding a
  // second one, and the note of sub, which the batch does not name, stays.
  EXPECT_EQ(notes_at(f.abs("manuscript/a.md")), 1);
  EXPECT_EQ(notes_at(f.abs("manuscript/b.md")), 1);
  EXPECT_EQ(notes_at(f.abs("manuscript/sub")), 1);
  EXPECT_TRUE(project::is_own_change(f.files, f.abs("manuscript/a.md")));
  // This is the text of the first write. With that note replaced, only "second" would be
  // recognised, so the old text counts as a change from elsewhere.
  put_file(f.abs("manuscript/a.md"), "draft");
  EXPECT_FALSE(project::is_own_change(f.files, f.abs("manuscript/a.md")));
}

TEST(OwnChangeTest, AWriteIsOwnOnlyWhileTheFileHoldsWhatWasWritten) {
  Fixture f;
  sfs::create_directories(f.abs("manuscript"));
  ASSERT_TRUE(project::write_file(f.files, "manuscript/a.md", "draft"));
  const sfs::path a = f.abs("manuscript/a.md");

  EXPECT_TRUE(project::is_own_change(f.files, a));
  // Paths are compared component by component.
  EXPECT_TRUE(project::is_own_change(f.files, sfs::path(f.dir.path().string() + "//manuscript//a.md")));
  put_file(a, "edited elsewhere");
  EXPECT_FALSE(project::is_own_change(f.files, a));
  // The note is compared with what the file holds now, so putting the same text back makes the
  // change count as own again, whoever wrote it.
  put_file(a, "draft");
  EXPECT_TRUE(project::is_own_change(f.files, a));
  EXPECT_FALSE(project::is_own_change(f.files, f.abs("manuscript/b.md")));
  // A later note of the same path, spelled otherwise, takes the earlier one's place.
  project::note_own_change(f.files, sfs::path(f.dir.path().string() + "//manuscript//a.md"), OwnChange::Removed());
  EXPECT_EQ(std::count_if(f.files.own_changes.notes.begin(), f.files.own_changes.notes.end(),
                          [&](const OwnChangeNote& n) { return n.path == a; }),
            1);
  // The file still exists, so the note that is left, Removed, does not match it.
  EXPECT_FALSE(project::is_own_change(f.files, a));
}

TEST(OwnChangeTest, NotesAreForgottenAfterFiveSeconds) {
  Fixture f;
  ASSERT_TRUE(project::write_file(f.files, "a.md", "x"));
  // Kept because f.now moves on below, while the expiry is measured from the moment of the write.
  const MonotonicTime written = f.now;
  // The limit is exact: at 4999 ms the note still counts, at 5 s it is gone.
  f.now += 4999ms;
  EXPECT_TRUE(project::is_own_change(f.files, f.abs("a.md")));
  EXPECT_FALSE(f.files.own_changes.last_expiry);
  f.now = written + 5s;
  // The lookup itself clears out old notes: no other project call comes between it and the empty
  // list checked below.
  EXPECT_FALSE(project::is_own_change(f.files, f.abs("a.md")));
  // Holds the time at which the forgotten note was taken, not the later time at which it was
  // dropped.
  EXPECT_EQ(f.files.own_changes.last_expiry, written);
  EXPECT_TRUE(f.files.own_changes.notes.empty());

  // A clock that went back counts as no time passed.
  f.now = written + 10s;
  // Nothing was ever created at b.md, so a Removed note matches it for as long as the note lives.
  project::note_own_change(f.files, f.abs("b.md"), OwnChange::Removed());
  f.now = written;
  EXPECT_TRUE(project::is_own_change(f.files, f.abs("b.md")));
}

TEST(OwnChangeTest, PresentAndRemovedFollowWhatIsThereNow) {
  Fixture f;
  ASSERT_TRUE(project::create_dir_all(f.files, "codex/places"));
  EXPECT_TRUE(project::is_own_change(f.files, f.abs("codex/places")));
  sfs::remove(f.abs("codex/places"));
  EXPECT_FALSE(project::is_own_change(f.files, f.abs("codex/places")));

  put_file(f.abs("old.md"), "x");
  ASSERT_TRUE(project::remove_file(f.files, "old.md"));
  EXPECT_TRUE(project::is_own_change(f.files, f.abs("old.md")));
  // A Removed note matches only while nothing is at the path, so a file that comes back is not
  // taken for an own change.
  put_file(f.abs("old.md"), "back");
  EXPECT_FALSE(project::is_own_change(f.files, f.abs("old.md")));

  // A later note for a path replaces the earlier one.
  project::note_own_change(f.files, f.abs("old.md"), OwnChange::Present());
  // One note is for codex/places and one for old.md. The parent folder codex was created along the
  // way but got no note of its own.
  EXPECT_EQ(f.files.own_changes.notes.size(), 2u);
  EXPECT_TRUE(project::is_own_change(f.files, f.abs("old.md")));
}

TEST(OwnChangeTest, NotesTakenTogetherEndAsTheSameNotesTakenOneByOne) {
  // Earlier notes, one under a spelling with doubled separators; then a
  // batch that names one path twice.
  auto seed = [](Fixture& f) {
    project::note_own_change(f.files, f.abs("a.md"), OwnChange::Written("old"));
    project::note_own_change(f.files, sfs::path(f.dir.path().string() + "//manuscript//b.md"), OwnChange::Present());
    project::note_own_change(f.files, f.abs("keep.md"), OwnChange::Removed());
  };
  // Here manuscript/b.md comes twice, so the batch must also settle repeats within itself: the
  // later b2 wins over b1.
  const std::vector<std::pair<std::string, OwnChange>> changes{{"manuscript/b.md", OwnChange::Written("b1")},
                                                               {"new.md", OwnChange::Written("n")},
                                                               {"a.md", OwnChange::Written("a")},
                                                               {"manuscript/b.md", OwnChange::Written("b2")}};
  Fixture one;
  Fixture together;
  seed(one);
  seed(together);
  std::vector<std::pair<sfs::path, OwnChange>> batch;
  for (const auto& [rel, change] : changes) {
    project::note_own_change(one.files, one.abs(rel), change);
    batch.emplace_back(together.abs(rel), change);
  }
  project::note_own_changes(together.files, batch);
  // Makes the notes of the two fixtures comparable: their folders differ, so paths become
  // relative, and normalising removes the doubled separators. Both steps work on the text of the
  // path, which suits files that were never created.
  auto view = [](const Fixture& f) {
    std::vector<std::pair<std::string, OwnChange>> out;
    for (const auto& n : f.files.own_changes.notes) {
      out.emplace_back(n.path.lexically_relative(f.dir.path()).lexically_normal().string(), n.change);
    }
    return out;
  };
  // A replaced note moves to the end. From a, b, keep the changes lead to a, keep, b1, then a,
  // keep, b1, new, then keep, b1, new, a, and at last keep, new, a, b2.
  const std::vector<std::pair<std::string, OwnChange>> expected{{"keep.md", OwnChange::Removed()},
                                                                {"new.md", OwnChange::Written("n")},
                                                                {"a.md", OwnChange::Written("a")},
                                                                {"manuscript/b.md", OwnChange::Written("b2")}};
  EXPECT_EQ(view(one), expected);
  EXPECT_EQ(view(together), expected);
}

TEST(ProjectWriteTest, CountersNotesAndHookFollowEachOperation) {
  Fixture f;
  auto hook = std::make_shared<Recorder>();
  f.files.disk_hook = hook;
  put_file(f.abs("trash/x.md"), "x");
  sfs::create_symlink(f.abs("trash/x.md"), f.abs("trash/link"));
  sfs::create_directories(f.abs("empty"));

  // The two numbers are how far each counter must move during this one step, not running totals.
  struct Step {
    const char* what;
    std::function<Result<void>()> run;
    std::uint64_t changes, folder_ops;
  };
  // The steps depend on their order: move_path needs the a.md written by the first one, and
  // remove_link runs when the target of the link is already gone, so it must work on a dangling
  // link. Operations on folders and moves add 2 to the folder counter; creating a folder adds
  // nothing.
  const Step steps[] = {
      {"write_file", [&] { return project::write_file(f.files, "a.md", "a"); }, 1, 0},
      {"write_file_quiet", [&] { return project::write_file_quiet(f.files, "stats.md", "s"); }, 0, 0},
      {"create_dir_all", [&] { return project::create_dir_all(f.files, "d/e"); }, 0, 0},
      {"remove_file", [&] { return project::remove_file(f.files, "trash/x.md"); }, 1, 0},
      {"remove_link", [&] { return project::remove_link(f.files, "trash/link"); }, 1, 0},
      {"remove_dir", [&] { return project::remove_dir(f.files, "empty"); }, 0, 2},
      {"move_path", [&] { return project::move_path(f.files, "a.md", "b.md"); }, 1, 2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const auto changes = f.changes();
    const auto ops = f.folder_ops();
    const auto told = hook->calls.size();
    ASSERT_TRUE(s.run());
    EXPECT_EQ(f.changes() - changes, s.changes);
    EXPECT_EQ(f.folder_ops() - ops, s.folder_ops);
    // Only growth is checked here, because moving a file makes two calls. The exact list is
    // compared after the loop.
    EXPECT_GT(hook->calls.size(), told);
  }
  // A moved file is reported as two calls with one path each, old before new, whereas a moved
  // folder is reported in a single call. The quiet write still reaches the hook, though it moves
  // no counter.
  EXPECT_EQ(hook->calls, (std::vector<std::vector<std::string>>{
                             {"a.md"}, {"stats.md"}, {"d/e"}, {"trash/x.md"}, {"trash/link"}, {"empty"},
                             {"a.md"}, {"b.md"}}));
  // The quiet write leaves no note.
  for (const auto& n : f.files.own_changes.notes) EXPECT_NE(n.path, f.abs("stats.md"));
}

TEST(ProjectWriteTest, AFailedOperationNotesAndCountsNothingButTheFolderCounterMoves) {
  Fixture f;
  auto hook = std::make_shared<Recorder>();
  f.files.disk_hook = hook;
  put_file(f.abs("full/inside.md"), "x");
  // A single failure is queued, and the write_file below uses it up. The other two operations fail
  // because of what is on the disk.
  f.fa->fail_times(FaultOp::WriteFresh, 1, IoError::from_errno(ENOSPC));

  EXPECT_FALSE(project::write_file(f.files, "a.md", "a"));
  // The folder still holds inside.md, and remove_dir does not remove a folder with content.
  auto rm = project::remove_dir(f.files, "full");
  ASSERT_FALSE(rm);
  EXPECT_EQ(rm.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(rm.error().text(), f.abs("full").string());
  auto mv = project::move_path(f.files, "missing.md", "b.md");
  ASSERT_FALSE(mv);
  EXPECT_EQ(mv.error().kind(), CoreError::Kind::Io);

  EXPECT_EQ(f.changes(), 0u);
  // The failed remove_dir and move_path add 2 each, as they do on success, and the failed
  // write_file adds nothing.
  EXPECT_EQ(f.folder_ops(), 4u);
  EXPECT_TRUE(f.files.own_changes.notes.empty());
  EXPECT_TRUE(hook->calls.empty());
}

TEST(MovePathTest, AMovedFolderTellsTheHookOnceWithEveryOldAndNewPath) {
  Fixture f;
  auto hook = std::make_shared<Recorder>();
  f.files.disk_hook = hook;
  put_file(f.abs("manuscript/act/a.md"), "a");
  put_file(f.abs("manuscript/act/sub/b.md"), "b");
  sfs::create_directories(f.abs("trash"));

  ASSERT_TRUE(project::move_path(f.files, "manuscript/act", "trash/act"));
  // One call carries eight paths as pairs of old and new: first the folder itself, then its
  // contents, with sub ahead of the file inside it.
  EXPECT_EQ(hook->calls, (std::vector<std::vector<std::string>>{{
                             "manuscript/act", "trash/act",
                             "manuscript/act/a.md", "trash/act/a.md",
                             "manuscript/act/sub", "trash/act/sub",
                             "manuscript/act/sub/b.md", "trash/act/sub/b.md",
                         }}));
  EXPECT_TRUE(project::is_own_change(f.files, f.abs("manuscript/act")));
  EXPECT_TRUE(project::is_own_change(f.files, f.abs("trash/act")));
}

TEST(MovePathTest, ASmallFileIsNotedByContentALargeOneAsPresent) {
  Fixture f;
  put_file(f.abs("small.md"), "small");
  // 2 << 20 is 2,097,152 bytes, which is above the size up to which move_path notes a file by its
  // content.
  put_file(f.abs("large.bin"), std::string(2 << 20, 'x'));

  ASSERT_TRUE(project::move_path(f.files, "small.md", "moved.md"));
  ASSERT_TRUE(project::move_path(f.files, "large.bin", "moved.bin"));
  // ADD_FAILURE is used because the ASSERT macros cannot leave a function that returns a value.
  // The test is marked as failed and a default OwnChange is returned.
  auto note_of = [&](const sfs::path& p) {
    for (const auto& n : f.files.own_changes.notes) {
      if (n.path == p) return n.change;
    }
    ADD_FAILURE() << "no note for " << p;
    return OwnChange{};
  };
  // The note carries the hash of the text and not the text itself.
  EXPECT_EQ(note_of(f.abs("moved.md")), OwnChange::Written(project::hash_hex("small")));
  EXPECT_EQ(note_of(f.abs("moved.bin")), OwnChange::Present());
  EXPECT_EQ(note_of(f.abs("small.md")), OwnChange::Removed());
}

TEST(MovePathTest, ABusyTargetIsRetriedThenReportedBusy) {
  Fixture f;
  put_file(f.abs("a.md"), "a");
  // Far more failures are queued than move_path makes attempts, so its own limit ends the loop:
  // the rename is tried 5 times.
  f.fa->fail_times(FaultOp::Rename, 100, testing::busy_error());
  auto r = project::move_path(f.files, "a.md", "b.md");
  ASSERT_FALSE(r);
  // The error names the target of the move, not the source.
  EXPECT_EQ(r.error(), CoreError::Busy(f.abs("b.md").string()));
  EXPECT_EQ(f.fa->calls(FaultOp::Rename), 5);
  // The 2 is for the move as a whole; the retries do not add to it.
  EXPECT_EQ(f.folder_ops(), 2u);
}

TEST(DiskHookTest, AHookThatThrowsIsDroppedAndTheWriteStillSucceeds) {
  Fixture f;
  // This pointer keeps the hook alive after files has let go of it, so its count can still be read
  // at the end.
  auto hook = std::make_shared<Thrower>();
  f.files.disk_hook = hook;
  sfs::create_directories(f.abs("manuscript"));

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(project::write_file(f.files, "manuscript/a.md", "text"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The whole line is compared, so rewording the message means changing this text too. It names
  // the path relative to the project.
  EXPECT_EQ(err, "[zazuv] disk hook panicked on manuscript/a.md and was dropped; the write already completed\n");
  EXPECT_TRUE(f.files.hook_dropped);
  EXPECT_EQ(f.files.disk_hook, nullptr);
  EXPECT_EQ(slurp(f.abs("manuscript/a.md")), "text");

  ASSERT_TRUE(project::write_file(f.files, "manuscript/b.md", "more"));
  // Still 1 after a second write: a dropped hook is not called again.
  EXPECT_EQ(hook->calls, 1);
}

TEST(ReadOptionalTest, MissingIsAbsentBusyIsBusyOtherIsIo) {
  Fixture f;
  put_file(f.abs("here.md"), "here");
  // The first star opens the Result, the second the optional inside it. A missing file is a
  // success with an empty optional, so callers have to check both layers.
  EXPECT_EQ(**project::read_optional(f.files, "here.md"), "here");
  EXPECT_EQ(*project::read_optional(f.files, "gone.md"), std::nullopt);

  f.fa->fail_times(FaultOp::ReadRegular, 1, testing::sharing_violation());
  // One queued failure is enough to get Busy, so the read is not tried again, unlike the rename in
  // move_path.
  EXPECT_EQ(project::read_optional(f.files, "here.md").error(), CoreError::Busy(f.abs("here.md").string()));
  f.fa->fail_times(FaultOp::ReadRegular, 1, IoError::from_errno(EACCES));
  auto r = project::read_optional(f.files, "here.md");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(r.error().text(), f.abs("here.md").string());

  // For the same missing file read_bytes reports an error, where read_optional gives an empty
  // value.
  EXPECT_EQ(project::read_bytes(f.files, "gone.md").error().io().kind, IoKind::NotFound);
  EXPECT_EQ(project::list_dir_names(f.files, "").value(), std::vector<std::string>{"here.md"});
}

TEST(CreateDirAllSyncedTest, FlushesTheParentOfEveryFolderThatWasMissing) {
  Fixture f;
  sfs::create_directories(f.abs("codex"));
  std::vector<sfs::path> synced;
  f.fa->before(FaultOp::SyncDir, [&](const sfs::path& p) { synced.push_back(p); });

  ASSERT_TRUE(project::create_dir_all_synced(f.files, "codex/places/cities"));
  EXPECT_TRUE(sfs::is_directory(f.abs("codex/places/cities")));
  // A new folder is an entry in its parent, so the parent is what gets flushed: codex for places,
  // then places for cities. The root is left out because codex already existed, and cities because
  // nothing was created in it.
  EXPECT_EQ(synced, (std::vector<sfs::path>{f.abs("codex"), f.abs("codex/places")}));

  synced.clear();
  ASSERT_TRUE(project::create_dir_all_synced(f.files, "codex/places"));
  EXPECT_TRUE(synced.empty());

  // Both research and clips are missing, and the first flush is that of the root, the parent of
  // research. That is why the error names the project folder.
  f.fa->fail_times(FaultOp::SyncDir, 1, IoError::from_errno(EIO));
  auto r = project::create_dir_all_synced(f.files, "research/clips");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(r.error().text(), f.dir.path().string());
}

TEST(RedactionTest, PathsKeepOnlyTopFoldersKnownNamesAndExtensions) {
  // A known top folder such as manuscript stays, while Private does not. Folders between it and
  // the file shrink to one mark, and a file keeps only its extension unless its name is known,
  // like _folder.yaml. An extension that is too long or has a hyphen is hidden as well, since it
  // could be part of a title.
  const std::pair<const char*, const char*> cases[] = {
      {"manuscript/Part One/The Storm.md", "manuscript/…/….md"},
      {"manuscript/Secret Plan.md", "manuscript/….md"},
      {"zazuv.yaml", "zazuv.yaml"},
      {"codex", "codex"},
      {"codex/people/_folder.yaml", "codex/…/_folder.yaml"},
      {"Private/diary.txt", "…/….txt"},
      {"notes", "…"},
      {".hidden", "…"},
      {"manuscript/draft.toolongext", "manuscript/…"},
      {"manuscript/draft.m-d", "manuscript/…"},
      {"", "…"},
  };
  for (const auto& [rel, shown] : cases) {
    SCOPED_TRACE(rel);
    const std::string key = project::flat_path_key(rel);
    ASSERT_TRUE(has_hash_suffix(key)) << key;
    // The 9 characters cut off are the hash sign and the eight digits after it.
    EXPECT_EQ(key.substr(0, key.size() - 9), shown);
    EXPECT_EQ(project::flat_path_key(rel), key);  // stable within the run
  }
  // Both paths are shown as manuscript/….md, so the suffix alone tells them apart.
  EXPECT_NE(project::flat_path_key("manuscript/a.md"), project::flat_path_key("manuscript/b.md"));
}

TEST(RedactionTest, RedactedErrorsShowNoNames) {
  Fixture f;
  f.files.redact = true;
  const std::string rel = "manuscript/Secret Plan.md";
  const std::string shown = project::display_path(f.files, rel);
  EXPECT_TRUE(has_hash_suffix(shown)) << shown;
  EXPECT_EQ(shown.substr(0, shown.size() - 9), "manuscript/….md");

  auto missing = project::read_bytes(f.files, rel);
  ASSERT_FALSE(missing);
  // With redact on, the text is reduced to the kind of error, and the path stored in the error is
  // left out.
  EXPECT_EQ(project::error_text(f.files, missing.error()), "i/o NotFound");
  EXPECT_EQ(project::error_text(f.files, CoreError::Busy(f.abs(rel).string())), "busy");

  // The refusal normally quotes the path as given, so this message has to be redacted too.
  auto unsafe = project::resolve_path(f.files, "Secret/../x");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().message().find("Secret"), std::string::npos) << unsafe.error().message();

  // The flag is read on each call: from here on the same functions show the full path again.
  f.files.redact = false;
  EXPECT_EQ(project::display_path(f.files, rel), rel);
  EXPECT_EQ(project::error_text(f.files, CoreError::Busy("/p")), "file is busy (held by another program): /p");
}

TEST(WatchIgnoreTest, SkipsTheRootOutsidePathsInternalFoldersAndTemps) {
  const sfs::path root = "/books/novel";
  // The folder novel-2 begins with the text of the root but lies outside it, so paths must be
  // compared by component. A .zazuv folder is skipped directly below the root but not inside
  // manuscript. A name ending in .zazuv-tmp is skipped for a file, and for a folder together with
  // everything below it.
  const std::pair<const char*, bool> cases[] = {
      {"/books/novel", true},
      {"/books/novel/", true},
      {"/books/other/a.md", true},
      {"/books/novel-2/a.md", true},
      {"/books", true},
      {"/books/novel/.zazuv/cache/x", true},
      {"/books/novel/.git/index", true},
      {"/books/novel/manuscript/a.md.zazuv-tmp", true},
      {"/books/novel/manuscript/Part.3f09c1d2.zazuv-tmp/_folder.yaml", true},
      {"/books/novel/manuscript/Part.3f09c1d2.zazuv-tmp/Deep/a.md", true},
      {"/books/novel/manuscript/a.md", false},
      {"/books/novel/manuscript/.zazuv/a.md", false},
      {"/books/novel/zazuv.yaml", false},
  };
  for (const auto& [path, ignored] : cases) {
    EXPECT_EQ(watch::is_ignored_path(root, path), ignored) << path;
  }
  // A root written with a trailing separator must still recognise its own files, or every change
  // in the project would be skipped.
  EXPECT_FALSE(watch::is_ignored_path("/books/novel/", "/books/novel/a.md"));
}

}  // namespace
}  // namespace zazuv
