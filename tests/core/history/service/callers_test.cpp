// The safety checkpoints of the operations that change or delete much, and
// the automatic schedule.

#include <gtest/gtest.h>

#include "core/history/repo/pack.hpp"
#include "core/history/service/checkpoints.hpp"
#include "core/project/binder/binder_trash.hpp"
#include "core/revision/rounds.hpp"
#include "core/search/replace_apply.hpp"
#include "core/project/documents/batch_writes.hpp"
#include "core/trash/purge.hpp"
#include "core/history/service/history_fixture.hpp"

namespace zazuv {
namespace {

using testing::HistoryProject;
using testing::put_file;

TEST(HistoryCallers, EmptyingTheTrashCheckpointsAndKeepsWhatHistoryLacks) {
  HistoryProject p;
  auto folder = binder::create_node_op(p.handle(), p.store().index.root, NodeKind::folder, "Part", std::nullopt,
                                       std::nullopt, std::nullopt);
  ASSERT_TRUE(folder);
  auto doc = binder::create_node_op(p.handle(), folder->id, NodeKind::doc, "Scene", std::nullopt, std::nullopt,
                                    std::nullopt);
  ASSERT_TRUE(doc);
  // Taken while the folder is still in the manuscript, so the file lands inside it and goes to the
  // trash along with it.
  const std::string folder_path = p.path_of(folder->id);
  // One byte more than 20 MiB, as 20 × 1,048,576 is 20,971,520. The checkpoints leave a file of
  // this size out, so emptying the trash must not delete the only copy.
  put_file(p.root() / folder_path / "huge.bin", std::string(20'971'521, 'h'));
  ASSERT_TRUE(trash::trash_node(p.handle(), folder->id));
  ASSERT_TRUE(p.checkpoint());  // the trash is in history before it is emptied
  ::testing::internal::CaptureStderr();
  // Stderr is captured around this call alone, so the text checked below can't come from the
  // earlier checkpoint.
  auto r = trash::empty_trash(p.handle());
  const std::string warned = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->checkpoint);
  // The folder was already recorded by the manual checkpoint above, yet emptying still leaves a
  // commit of its own as the newest.
  EXPECT_EQ(r->checkpoint->reason, CheckpointReason::before_delete);
  EXPECT_EQ(p.git_out("log -1 --format=%s"), "Checkpoint (before_delete)\n");
  // Fatal, because the lines below index the first entry. The warning is printed along with a
  // failure to show what was kept and why.
  ASSERT_EQ(r->kept.size(), 1u) << warned;
  EXPECT_TRUE(r->kept[0].ends_with("/huge.bin"));
  EXPECT_TRUE(std::filesystem::exists(p.root() / r->kept[0]));
  EXPECT_NE(warned.find("isn't in History: kept as"), std::string::npos) << warned;
}

TEST(HistoryCallers, ReplaceLeavesItsCheckpointThenItsVersion) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "hello world\n");
  SearchQuery q;
  q.text = "world";
  // The hit covers "world" in "hello world": it starts at 6 and ends at 11, with the end not
  // included.
  auto r = search::replace_apply(p.handle(), q, "moon", {HitRef{id, TextScope::body, 6, 11}});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->checkpoint);
  ASSERT_TRUE(r->version);
  EXPECT_EQ(r->version->kind, VersionKind::replace);
  EXPECT_FALSE(r->version->reason);
  // The log lists the newest first, so the checkpoint with the old text lies beneath the version
  // with the new one.
  EXPECT_EQ(p.git_out("log --format=%s -2"), "Replace: world → moon\nCheckpoint (before_replace)\n");
}

TEST(HistoryCallers, EndingRevisionCheckpointsEvenWhenNothingChanged) {
  HistoryProject p;
  p.add_doc("One", "text\n");
  ASSERT_TRUE(revision::start_round(p.handle()));
  // Taken after the round has started, so nothing is pending when the revision ends and the commit
  // expected below can't come from a change.
  ASSERT_TRUE(p.checkpoint());
  auto ended = revision::end_revision(p.handle());
  ASSERT_TRUE(ended) << ended.error().message();
  ASSERT_TRUE(ended->checkpoint);
  EXPECT_EQ(ended->checkpoint->reason, CheckpointReason::before_revision_end);
  EXPECT_EQ(p.git_out("log -1 --format=%s"), "Checkpoint (before_revision_end)\n");
}

TEST(HistoryCallers, BatchWritesCommitAnApplyVersion) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "before\n");
  ASSERT_TRUE(p.checkpoint());
  StoreGuard store = project::lock_store_via_handle(p.handle());
  const std::string hash = store->index.entries.at(id).doc()->hash;
  // Let go before apply_doc_writes, which gets the handle rather than this guard and has to reach
  // the store by itself.
  store.unlock();
  // The hash read above is the base the write is checked against. The title's outer spaces are
  // gone in the commit subject.
  auto r = project::apply_doc_writes(p.handle(), {project::PlannedWrite{id, hash, "after\n"}},
                                     project::CommitRequest{"ai", "  Tidy  "});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->committed);
  EXPECT_EQ(r->committed->kind, VersionKind::apply);
  EXPECT_EQ(r->committed->origin, "ai");
  EXPECT_EQ(p.git_out("log -1 --format=%s"), "Apply: Tidy\n");
}

TEST(HistorySchedule, IdleThenIntervalFollowTheActivity) {
  HistoryProject p;
  {
    // The schedule is shared state behind its own mutex. The block ends the lock before the first
    // tick.
    std::lock_guard lock(history::service_of(p.handle())->schedule_mutex);
    history::service_of(p.handle())->schedule = history::CheckpointTimes{std::chrono::seconds(300),
                                                                            std::chrono::seconds(600)};
  }
  const std::string id = p.add_doc("One", "a\n");
  // An error fails the test and then looks like "no checkpoint", so the callers need only one
  // check.
  auto tick = [&] {
    auto r = history::auto_checkpoint_tick(p.handle());
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::nullopt;
  };
  EXPECT_FALSE(tick());  // the change is seen now
  // The clock moves only by hand. At 299 s the idle time isn't reached, and one more second makes
  // exactly 300, which already counts.
  p.clock->seconds += 299;
  EXPECT_FALSE(tick());
  p.clock->seconds += 1;
  auto idle = tick();
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->reason, CheckpointReason::idle);
  // Longer than both limits, so only the lack of a new change can hold the checkpoint back.
  p.clock->seconds += 1000;
  EXPECT_FALSE(tick());  // nothing new
  // Writing every 100 s: no pause reaches the idle time, the interval does.
  std::optional<Version> made;
  int writes = 0;
  // The bound of 20 ends the loop if no checkpoint ever comes.
  while (!made && writes < 20) {
    // Each body is one letter longer than the last, so every round is a real change and the idle
    // time starts over.
    p.write(id, std::string(static_cast<std::size_t>(++writes), 'w') + "\n");
    made = tick();
    p.clock->seconds += 100;
  }
  ASSERT_TRUE(made);
  EXPECT_EQ(made->reason, CheckpointReason::interval);
  // The first write is seen at 0 s and write n at 100 × (n − 1) s, so the seventh falls at 600 s,
  // exactly the interval.
  EXPECT_EQ(writes, 7);
  // The clock set back: no checkpoint until it passes the recorded times.
  p.write(id, "again\n");
  EXPECT_FALSE(tick());
  p.clock->seconds -= 3600;
  EXPECT_FALSE(tick());
}

TEST(HistorySchedule, EnvironmentValuesAndWorkerPeriod) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> seconds;
  };
  // Outer spaces are ignored, but signs, fractions, units, zero and empty text give no value. The
  // largest 64-bit number is accepted, and one more is refused instead of wrapping round to 0.
  for (const Case& c : {Case{" 5 ", 5}, Case{"0", std::nullopt}, Case{"-5", std::nullopt}, Case{"2.5", std::nullopt},
                        Case{"", std::nullopt}, Case{"18446744073709551615", 18446744073709551615u},
                        Case{"18446744073709551616", std::nullopt}, Case{"5s", std::nullopt}}) {
    EXPECT_EQ(history::parse_env_seconds(c.text), c.seconds) << c.text;
  }
  history::HistoryOptions o = history::new_checkpoint_schedule("/x");
  // The lookup is passed in, so the test neither reads nor changes the environment of the process.
  history::apply_schedule_env(o, [](std::string_view name) -> std::optional<std::string> {
    if (name == "ZAZUV_CHECKPOINT_IDLE_SECS") return " 5 ";
    if (name == "ZAZUV_CHECKPOINT_INTERVAL_SECS") return "2.5";
    return std::nullopt;
  });
  EXPECT_EQ(o.idle, std::chrono::seconds(5));
  // "2.5" can't be parsed, so the interval keeps the value it had in the new schedule.
  EXPECT_EQ(o.interval, std::chrono::seconds(600));
  using std::chrono::milliseconds;
  // The results agree with half the given time held between 100 ms and 1 s: 300 s is cut to 1 s, 1
  // s gives 500 ms, and 150 ms would give 75 ms but is raised to 100 ms.
  EXPECT_EQ(history::worker_period(std::chrono::seconds(300)), std::chrono::seconds(1));
  EXPECT_EQ(history::worker_period(std::chrono::seconds(1)), milliseconds(500));
  EXPECT_EQ(history::worker_period(milliseconds(150)), milliseconds(100));
}

TEST(HistorySchedule, FlushCheckpointsOnlyWhileRunningAndCloseAlways) {
  HistoryProject p;
  p.add_doc("One", "a\n");
  ASSERT_TRUE(history::flush_and_checkpoint(p.handle()));
  EXPECT_EQ(p.git_out("log -1 --format=%s"), "Checkpoint (blur)\n");
  p.add_doc("Two", "b\n");
  // With running off, the flush still reports success but commits nothing, though a new document
  // is waiting. The closing checkpoint then records it without regard to the flag.
  p.handle().running->store(false);
  ASSERT_TRUE(history::flush_and_checkpoint(p.handle()));
  EXPECT_EQ(p.git_out("rev-list --count HEAD"), "1\n");
  history::close_checkpoint(p.handle());
  EXPECT_EQ(p.git_out("log -1 --format=%s"), "Checkpoint (close)\n");
}

TEST(HistoryPacking, LooseObjectsArePackedOnceThereAreEnough) {
  HistoryProject p;
  // Each file holds its own number, because files with equal content would share a single blob and
  // the object count would fall short.
  for (int i = 0; i < 996; ++i) put_file(p.root() / "research/n" / std::to_string(i), std::to_string(i) + "\n");
  ASSERT_TRUE(p.checkpoint());
  history::GitHistory& git = *history::service_of(p.handle())->git;
  auto loose = history::list_loose_objects(git);
  ASSERT_TRUE(loose);
  // 996 blobs, the research trees and the root tree, one commit.
  const std::size_t count = loose->objects.size();
  ASSERT_GE(count, 999u);
  ::testing::internal::CaptureStderr();
  auto packed = history::pack_if_needed(git);
  const std::string warned = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(packed);
  // The count may fall on either side of the threshold. Below it nothing may be packed, and one
  // more file and checkpoint add the objects that are still lacking. Otherwise the first call has
  // already packed and this block is skipped.
  if (count < history::kPackCountThreshold) {
    EXPECT_EQ(*packed, 0u);
    put_file(p.root() / "research/last", "last\n");
    ASSERT_TRUE(p.checkpoint());
    ::testing::internal::CaptureStderr();
    packed = history::pack_if_needed(git);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(packed);
  }
  EXPECT_GE(*packed, history::kPackCountThreshold);
  auto after = history::list_loose_objects(git);
  ASSERT_TRUE(after);
  // Packing must also remove the loose copies, or the same objects would be counted again next
  // time.
  EXPECT_TRUE(after->objects.empty());
  // The git command line checks the pack independently, and the next line reads a file back out of
  // it.
  EXPECT_EQ(p.git("fsck --full --strict").status, 0);
  EXPECT_EQ(p.git_out("show HEAD:research/n/995"), "995\n");
  // A further commit has to build on parents and trees that now exist only in the pack.
  p.add_doc("After", "still committing\n");
  EXPECT_TRUE(p.checkpoint());
}

}  // namespace
}  // namespace zazuv
