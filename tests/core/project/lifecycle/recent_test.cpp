/*
 * Checks the list of recently opened projects and the choice of the project a start reopens. The
 * tests hand in a list or a `Reopen` value and compare what comes back, so the result of one
 * `remember` call feeds the next and no state outlives a test. Times come in through `at`, which
 * keeps the expected timestamps fixed.
 */
#include <gtest/gtest.h>

#include "base/json/parse.hpp"
#include "core/project/lifecycle/recent.hpp"

namespace zazuv::recent {
namespace {

using namespace std::chrono;

system_clock::time_point at(int y, unsigned m, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

const auto all_there = [](const std::string&) { return true; };

TEST(Recent, FormatsOpeningTimes) {
  EXPECT_EQ(format_opened_at(at(2024, 2, 29, 13, 5, 9)), "2024-02-29T13:05:09Z");
  EXPECT_EQ(format_opened_at(system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // A time before the epoch is clamped: one second before 1970 is written as the epoch itself, not
  // as a 1969 date.
  EXPECT_EQ(format_opened_at(at(1969, 12, 31, 23, 59, 59)), "1970-01-01T00:00:00Z");
}

TEST(Recent, RememberMovesToTheFrontKeepsTenAndMindsCase) {
  std::vector<RecentProject> list;
  for (int i = 0; i < 10; ++i) list = remember(list, "/b" + std::to_string(i), "T", at(2024, 1, 1, 0, 0, i));
  ASSERT_EQ(list.size(), 10u);
  // A path already in the list is moved, not added: ten stay ten, and the title and time are the
  // new ones.
  list = remember(list, "/b3", "New title", at(2024, 1, 2, 0, 0, 0));
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front(), (RecentProject{"/b3", "New title", "2024-01-02T00:00:00Z"}));
  list = remember(list, "/eleven", "T", at(2024, 1, 3, 0, 0, 0));
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(list.back().path, "/b1");  // the oldest, /b0, went
  // Paths that differ only in case are two projects. /B3 goes in front of /eleven and the old /b3,
  // which is why /b3 is found at index 2.
  list = remember(list, "/B3", "T", at(2024, 1, 4, 0, 0, 0));
  EXPECT_EQ(list[0].path, "/B3");
  EXPECT_EQ(list[2].path, "/b3");
  auto only = existing_only(list, [](const std::string& p) { return p != "/b3"; });
  EXPECT_EQ(only.size(), 9u);
  (void)all_there;
}

TEST(Recent, AnUnreadableEntryIsSkippedNotTakenForAnEmptyList) {
  auto value = json::parse(R"([{"path":"/a","title":"A","opened_at":"2024-01-01T00:00:00Z"},
                               {"path":"/b","title":7},
                               "junk",
                               {"path":"/c","title":"C","opened_at":"2024-01-02T00:00:00Z"}])");
  ASSERT_TRUE(value);
  ::testing::internal::CaptureStderr();
  auto list = read_projects(*value);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("2 unreadable entries skipped"), std::string::npos);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, "/a");
  EXPECT_EQ(list[1].path, "/c");
  // What the next open saves keeps the readable entries.
  auto saved = remember(list, "/d", "D", at(2024, 1, 3, 0, 0, 0));
  EXPECT_EQ(saved.size(), 3u);
  EXPECT_TRUE(read_projects(json::Value(std::string("not a list"))).empty());
}

TEST(Recent, StartupDecisionsAndTheReopenRecord) {
  // A second path still set at startup marks an opening that did not end well: that path is
  // reported and the record is cleared.
  auto crashed = startup_decision(Reopen{"/a", "/b"}, true);
  EXPECT_EQ(crashed.path, "/b");
  EXPECT_EQ(crashed.outcome, StartupOutcome::crashed);
  EXPECT_EQ(crashed.record, Reopen{});
  EXPECT_FALSE(startup_decision(Reopen{}, true).path);
  auto open = startup_decision(Reopen{"/a", std::nullopt}, true);
  EXPECT_EQ(open.outcome, StartupOutcome::open);
  EXPECT_EQ(open.record, (Reopen{"/a", "/a"}));
  auto missing = startup_decision(Reopen{"/a", std::nullopt}, false);
  EXPECT_EQ(missing.outcome, StartupOutcome::missing);
  EXPECT_EQ(missing.record, Reopen{});
  // The mark survives only if it names the project just opened; a mark for another one is dropped.
  EXPECT_EQ(reopen_after_open(Reopen{"/x", "/a"}, "/a"), (Reopen{"/a", "/a"}));
  EXPECT_EQ(reopen_after_open(Reopen{"/x", "/b"}, "/a"), (Reopen{"/a", std::nullopt}));
}

}  // namespace
}  // namespace zazuv::recent
