/*
 * Checks what a rescan reports after conflict copies were taken in: first an event with the whole
 * list, then one that singles out the new arrivals. Both describe the same scan, and the store's
 * conflict_seq gives it a number. The fixture builds the store by hand over a file access that can
 * be made to fail.
 */
#include "core/project/conflicts/conflict_rescan.hpp"

#include <gtest/gtest.h>

#include "core/project/conflicts/copy_store.hpp"
#include "core/project/project_store.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::conflicts {
namespace {

struct RescanFixture : ::testing::Test {
  testing::TempDir dir;
  // Shared with store.files, so a fault set here later reaches the store's own file calls.
  std::shared_ptr<testing::FaultFileAccess> fa = std::make_shared<testing::FaultFileAccess>();
  ProjectStore store;
  RescanFixture() {
    store.files = project::new_files(dir.path(), fa);
    store.clock = stats::system_clock();
    store.open_context.instance = "3";
  }
  std::string take_in(std::string_view copy_name) {
    testing::put_file(dir / copy_name, "t");
    // The fixed time gives all copies the same second, which leaves the id to decide their order.
    // One name is expected at each call, so copies taken in earlier must not be reported again.
    auto names = take_in_copies(store.files, stats::LocalTime{1'700'000'000, 0, 0});
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? std::string() : names[0];
  }
};

TEST_F(RescanFixture, RaisesTheListThenTheArrivalOfTheCopiesJustTakenIn) {
  const std::string older = take_in("A (conflicted copy).md");
  const std::string fresh = take_in("B.sync-conflict-20240102-130405.md");
  auto events = rescan_if_enabled(store, {fresh});
  ASSERT_EQ(events.size(), 2u);
  // Two events, but one step of the sequence.
  EXPECT_EQ(store.conflict_seq, 1u);
  ASSERT_EQ(events[0].kind, ProjectEvent::Kind::SyncConflict);
  const auto& all = std::get<SyncConflictPayload>(events[0].payload).conflicts;
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, older);  // same second: ordered by id
  EXPECT_EQ(all[1].id, fresh);
  ASSERT_EQ(events[1].kind, ProjectEvent::Kind::ConflictArrival);
  const auto& arrival = std::get<ConflictArrival>(events[1].payload);
  EXPECT_EQ(arrival.list.instance, "3");
  EXPECT_EQ(arrival.list.sequence, 1u);
  EXPECT_EQ(arrival.list.conflicts, all);
  ASSERT_EQ(arrival.fresh.size(), 1u);
  EXPECT_EQ(arrival.fresh[0].id, fresh);

  // A plain scan reports the current sequence without moving it on.
  auto list = scan_list(store);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->sequence, 1u);
  EXPECT_EQ(list->conflicts, all);
}

TEST_F(RescanFixture, NothingWithoutCopiesWhileTrackingIsOffOrWhenListingFails) {
  take_in("A (conflicted copy).md");
  // With no new copies the rescan stops before it touches the sequence, and so it does with
  // tracking off.
  EXPECT_TRUE(rescan_if_enabled(store, {}).empty());
  store.conflict_tracking = false;
  EXPECT_TRUE(rescan_if_enabled(store, {"x"}).empty());
  EXPECT_EQ(store.conflict_seq, 0u);
  store.conflict_tracking = true;
  // The fault hits the next folder listing once, so the rescan gets past its early exits and fails
  // while reading the list.
  fa->fail_times(testing::FaultOp::ListDir, 1, IoError::other("refused"));
  EXPECT_TRUE(rescan_if_enabled(store, {"x"}).empty());
  EXPECT_EQ(store.conflict_seq, 1u);  // the sequence moved on all the same
}

}  // namespace
}  // namespace zazuv::conflicts
