/*
 * Tests revision rounds from the text formats up to whole runs on a project in a folder. The first
 * tests pin down the round record, the JSON replies and the names of round folders and baselines
 * without any project. The fixture then opens a project of two documents and drives start, status,
 * compare and end through one handle. A round lives in .zazuv/revisions/rN as round.yaml plus one
 * body copy per document, so the tests check the returned values against these files and also
 * plant damaged ones by hand.
 */
#include "core/revision/rounds.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json/json.hpp"
#include "core/project/doc_fixture.hpp"
#include "core/project/project_store.hpp"
#include "core/revision/round_file.hpp"
#include "core/stats/local_time.hpp"

namespace zazuv {
namespace {

using revision::parse_round_file;
using revision::render_round_file;
using testing::captured_stderr;

// Compares the exact bytes first and then reads the same text back, so a change of key order or
// quoting in the writer shows up even if the reader would accept it.
TEST(RoundFile, WrittenAsThreeLinesAndReadBack) {
  const RoundFile file{3, "2024-05-01T09:30:00+07:00", 12};
  const std::string text = render_round_file(file);
  EXPECT_EQ(text, "round: 3\nstarted: 2024-05-01T09:30:00+07:00\ndocs: 12\n");
  EXPECT_EQ(parse_round_file(text), file);
}

// The reader takes the keys in any order, ignores unknown ones and keeps a bare 5 as the text "5".
// It gives nullopt instead of a partial record when a key is missing or repeated, a value is a
// list, a count is no whole number from 0 to 4294967295, or the text is no mapping at all.
TEST(RoundFile, ReaderRules) {
  struct Case {
    std::string text;
    std::optional<RoundFile> read;
  };
  const std::vector<Case> cases = {
      {"docs: 2\nnote: by hand [x]\nstarted: T\nround: 1\n", RoundFile{1, "T", 2}},
      {"round: 1\nstarted: '2024-01-01T00:00:00+00:00'\ndocs: 0\n", RoundFile{1, "2024-01-01T00:00:00+00:00", 0}},
      {"round: 1\nstarted: 5\ndocs: 0\n", RoundFile{1, "5", 0}},
      {"round: 4294967295\nstarted: T\ndocs: 4294967295\n", RoundFile{4294967295u, "T", 4294967295u}},
      {"round: 1\nstarted: T\n", std::nullopt},
      {"round: 1\nround: 1\nstarted: T\ndocs: 1\n", std::nullopt},
      {"round: 4294967296\nstarted: T\ndocs: 1\n", std::nullopt},
      {"round: -1\nstarted: T\ndocs: 1\n", std::nullopt},
      {"round: one\nstarted: T\ndocs: 1\n", std::nullopt},
      {"round: 1\nstarted: [T]\ndocs: 1\n", std::nullopt},
      {"round: 1\nstarted: T\ndocs: 1.5\n", std::nullopt},
      {"- round: 1\n", std::nullopt},
      {"round: [1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_round_file(c.text), c.read);
  }
}

// Absent values are written as null and the key stays, so a reader of the reply can rely on each
// key being there.
TEST(RevisionPayloads, WrittenWithNullsForAbsentValues) {
  EXPECT_EQ(json::to_json(RevisionEnded{}), R"({"checkpoint":null,"status":{"rounds":[],"current":null}})");
  EXPECT_EQ(json::to_json(RevisionStatus{{{2, "T", 5}}, 2u}), R"({"rounds":[{"n":2,"started":"T","docs":5}],"current":2})");
  EXPECT_EQ(json::to_json(RevisionMarks{"d1", {1, 2}, {{0, 3, 2}}}),
            R"({"id":"d1","rounds":[1,2],"marks":[{"from":0,"to":3,"round":2}]})");
}

// A round folder is "r" and a decimal number from 1 to 4294967295 without leading zeros. That
// leaves one spelling per number: "r01" is refused rather than read as a second name for round 1.
TEST(RoundNames, FolderNumbersAndBaselineNames) {
  EXPECT_EQ(revision::round_number_of("r1"), 1u);
  EXPECT_EQ(revision::round_number_of("r12"), 12u);
  EXPECT_EQ(revision::round_number_of("r4294967295"), 4294967295u);
  for (std::string_view bad : {"r", "r0", "r01", "rx", "r1x", "R1", "r-1", "r4294967296", "1"})
    EXPECT_EQ(revision::round_number_of(bad), std::nullopt) << bad;
  // The refused names include temporary files, sync conflict copies and the record itself, so none
  // of them is taken for the baseline of a document.
  EXPECT_TRUE(revision::is_baseline_name("scene001.md"));
  for (std::string_view bad : {"scene001.txt", ".scene.md", "a b.md", ".md", "x.md.zazuv-tmp",
                               "scene.sync-conflict-20240102-130405-ABCDEFG.md", "round.yaml"})
    EXPECT_FALSE(revision::is_baseline_name(bad)) << bad;
}

// The front matter is here to be cut off: a baseline holds the body alone, which is why the tests
// expect "First scene.\n" in it.
constexpr std::string_view kOne = "---\nid: one00001\ntitle: One\n---\nFirst scene.\n";
constexpr std::string_view kTwo = "---\nid: two00001\ntitle: Two\n---\nSecond scene.\n";

class Rounds : public testing::DocProject {
 protected:
  void SetUp() override { open_with({{"manuscript/One.md", kOne}, {"manuscript/Two.md", kTwo}}); }
  // Starts a round with stderr captured. On failure the result stays a default RevisionStatus, so
  // the caller's own checks go on without reading a value that is not there.
  RevisionStatus start() {
    RevisionStatus out;
    captured_stderr([&] {
      auto r = revision::start_round(*handle);
      EXPECT_TRUE(r) << r.error().message();
      if (r) out = *r;
    });
    return out;
  }
  // Works like start(): a failure is reported here and leaves a default RevisionEnded.
  RevisionEnded end() {
    RevisionEnded out;
    captured_stderr([&] {
      auto r = revision::end_revision(*handle);
      EXPECT_TRUE(r) << r.error().message();
      if (r) out = *r;
    });
    return out;
  }
  // Lists the round numbers as status() reports them, in its order. A failed status is reported
  // and gives an empty list, which a test expecting no rounds must not mistake for success.
  std::vector<std::uint32_t> numbers() {
    auto s = revision::status(*handle);
    EXPECT_TRUE(s) << s.error().message();
    std::vector<std::uint32_t> out;
    if (s)
      for (const auto& r : s->rounds) out.push_back(r.n);
    return out;
  }
  bool exists(std::string_view rel) const { return std::filesystem::exists(root() / rel); }
};

TEST_F(Rounds, StartWritesBaselinesAndRecordThenNextRound) {
  EXPECT_EQ(numbers(), std::vector<std::uint32_t>{});
  // The fixture's clock only moves when a test sets it, so the time read here is the one the round
  // has to carry.
  const std::string when = stats::to_rfc3339(clock->at);
  std::string said;
  RevisionStatus first;
  // Calls start_round directly because start() throws the captured message away, and the message
  // is checked next.
  said = captured_stderr([&] { first = *revision::start_round(*handle); });
  EXPECT_NE(said.find("revision 1 started (2 baselines)"), std::string::npos) << said;
  EXPECT_EQ(first, (RevisionStatus{{{1, when, 2}}, 1u}));
  EXPECT_EQ(file(".zazuv/revisions/r1/round.yaml"), "round: 1\nstarted: " + when + "\ndocs: 2\n");
  EXPECT_EQ(file(".zazuv/revisions/r1/one00001.md"), "First scene.\n");
  EXPECT_EQ(file(".zazuv/revisions/r1/two00001.md"), "Second scene.\n");

  // Set by hand between the two starts; round 2 must be stamped with this time.
  clock->at = stats::at_local(1'700'003'600);
  RevisionStatus second = start();
  EXPECT_EQ(second.current, 2u);
  ASSERT_EQ(second.rounds.size(), 2u);
  EXPECT_EQ(second.rounds[1], (RevisionRound{2, stats::to_rfc3339(clock->at), 2}));
  // Round 2 gets its own full copy although the document did not change since round 1.
  EXPECT_EQ(file(".zazuv/revisions/r2/one00001.md"), "First scene.\n");
}

// Ending with no round succeeds with an empty status, and must not create the revisions folder on
// the way.
TEST_F(Rounds, EndWithoutRoundsChangesNothing) {
  RevisionEnded ended = end();
  EXPECT_EQ(ended, (RevisionEnded{std::nullopt, RevisionStatus{}}));
  EXPECT_FALSE(exists(".zazuv/revisions"));
}

TEST_F(Rounds, EndRemovesOnlyValidRoundFolders) {
  start();
  start();
  // Each of these folders breaks one rule: a leading zero, no number, a record naming round 8
  // inside r7, and a start time of blanks only. None is listed, and ending the revision has to
  // leave them in place along with the loose file.
  testing::put_file(root() / ".zazuv/revisions/r01/round.yaml", "round: 1\nstarted: T\ndocs: 0\n");
  testing::put_file(root() / ".zazuv/revisions/rx/round.yaml", "round: 1\nstarted: T\ndocs: 0\n");
  testing::put_file(root() / ".zazuv/revisions/r7/round.yaml", "round: 8\nstarted: T\ndocs: 0\n");
  testing::put_file(root() / ".zazuv/revisions/r9/round.yaml", "round: 9\nstarted: '  '\ndocs: 0\n");
  testing::put_file(root() / ".zazuv/revisions/notes.txt", "mine");
  EXPECT_EQ(numbers(), (std::vector<std::uint32_t>{1, 2}));

  RevisionEnded ended = end();
  // The history is not open here, so no checkpoint is made.
  EXPECT_EQ(ended, (RevisionEnded{std::nullopt, RevisionStatus{}}));
  EXPECT_FALSE(exists(".zazuv/revisions/r1"));
  EXPECT_FALSE(exists(".zazuv/revisions/r2"));
  for (std::string_view kept : {"r01", "rx", "r7", "r9", "notes.txt"})
    EXPECT_TRUE(exists(std::string(".zazuv/revisions/") + std::string(kept))) << kept;
}

// A record that does not parse hides its round, so the next start takes number 2 again. The folder
// must be emptied first, or stale.md would pass for a baseline of the new round.
TEST_F(Rounds, BrokenRecordHidesRoundAndNextStartCleansIt) {
  start();
  testing::put_file(root() / ".zazuv/revisions/r2/round.yaml", "round: [2\n");
  testing::put_file(root() / ".zazuv/revisions/r2/stale.md", "left over");
  testing::put_file(root() / ".zazuv/revisions/r2/one00001.md", "old copy");
  EXPECT_EQ(numbers(), std::vector<std::uint32_t>{1});

  RevisionStatus after = start();
  EXPECT_EQ(after.current, 2u);
  EXPECT_FALSE(exists(".zazuv/revisions/r2/stale.md"));
  EXPECT_EQ(file(".zazuv/revisions/r2/one00001.md"), "First scene.\n");
  // Nine characters cover "round: 2\n"; the rest of the record is not compared here.
  EXPECT_EQ(file(".zazuv/revisions/r2/round.yaml").substr(0, 9), "round: 2\n");
}

// A record that cannot be read is treated differently from one that cannot be parsed: the whole
// listing fails instead of silently leaving the round out.
TEST_F(Rounds, UnreadableRecordFailsTheListing) {
  start();
  // Each kind of read is set to fail once, so the test does not depend on which one the listing
  // uses.
  for (auto op : {testing::FaultOp::Read, testing::FaultOp::ReadCapped, testing::FaultOp::ReadRegular})
    fa->fail_times(op, 1, IoError::from_errno(EACCES));
  EXPECT_FALSE(revision::status(*handle));
  // Takes back the faults that were not used up, or the next listing could fail as well.
  for (auto op : {testing::FaultOp::Read, testing::FaultOp::ReadCapped, testing::FaultOp::ReadRegular})
    fa->clear(op);
  EXPECT_EQ(numbers(), std::vector<std::uint32_t>{1});
}

// The project still knows Two.md, but its file is gone. The start must fail before it leaves
// anything behind, even for the document that can be read.
TEST_F(Rounds, StartFailingOnADocumentWritesNothing) {
  std::filesystem::remove(root() / "manuscript/Two.md");
  captured_stderr([&] { EXPECT_FALSE(revision::start_round(*handle)); });
  EXPECT_FALSE(exists(".zazuv/revisions"));
}

TEST_F(Rounds, CompareUsesTheSavedFileAgainstTheBaseline) {
  start();
  // Changed on disk after the round started (by the editor or elsewhere).
  testing::put_file(root() / "manuscript/One.md", "---\nid: one00001\ntitle: One\n---\nFirst long scene.\n");
  auto d = revision::compare_with_round(*handle, "one00001", 1, DiffGranularity::word);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->inserted.words, 1u);  // "long"
  EXPECT_EQ(d->deleted, (Counts{}));
  std::string old_text, new_text;
  // Ops that are not inserts make up the old text and ops that are not deletes the new one.
  // Joining them proves that the diff drops nothing of either side.
  for (const DiffOp& op : d->ops) {
    if (op.kind != DiffOpKind::insert) old_text += op.text;
    if (op.kind != DiffOpKind::delete_) new_text += op.text;
  }
  EXPECT_EQ(old_text, "First scene.\n");
  EXPECT_EQ(new_text, "First long scene.\n");
}

TEST_F(Rounds, CompareWithoutBaselineAndItsErrors) {
  start();
  // A document made during the round has no baseline: all of it is new.
  std::filesystem::remove(root() / ".zazuv/revisions/r1/two00001.md");
  auto d = revision::compare_with_round(*handle, "two00001", 1, DiffGranularity::char_);
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_EQ(d->ops.size(), 1u);
  EXPECT_EQ(d->ops[0], (DiffOp{DiffOpKind::insert, "Second scene.\n"}));

  auto missing = revision::compare_with_round(*handle, "one00001", 5, DiffGranularity::word);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
  EXPECT_NE(missing.error().message().find("revision 5"), std::string::npos);

  // The id of a folder exists but has no text to compare, so the error is Invalid and not
  // NotFound.
  const std::string folder = store().index.root;
  auto on_folder = revision::compare_with_round(*handle, folder, 1, DiffGranularity::word);
  ASSERT_FALSE(on_folder);
  EXPECT_EQ(on_folder.error().kind(), CoreError::Kind::Invalid);
  EXPECT_NE(on_folder.error().message().find(folder + " is a folder"), std::string::npos);

  EXPECT_FALSE(revision::compare_with_round(*handle, "nobody01", 1, DiffGranularity::word));
}

// remove_tree deletes recursively, so it accepts only paths below the revisions folder. The
// refused ones cover the folder itself, steps upwards with "..", and a neighbour that merely
// shares the prefix.
TEST_F(Rounds, RemoveTreeRefusesPathsOutsideTheRounds) {
  start();
  auto guard = project::lock_store(*handle);
  for (std::string_view bad : {"manuscript", ".zazuv/revisions", ".zazuv/revisions/", ".zazuv/revisions/../stats",
                               ".zazuv/revisions/r1/../../x", ".zazuv/revisionsX/r1"}) {
    auto r = revision::remove_tree(guard->files, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid) << bad;
  }
  EXPECT_TRUE(exists("manuscript/One.md"));
  ASSERT_TRUE(revision::remove_tree(guard->files, ".zazuv/revisions/r1"));
  EXPECT_FALSE(exists(".zazuv/revisions/r1"));
  EXPECT_TRUE(revision::remove_tree(guard->files, ".zazuv/revisions/r1"));  // already gone
}

}  // namespace
}  // namespace zazuv
