/*
 * Tests the writing statistics of a project: the series of days, the status of the current session
 * and the JSON form of that status. The fixture creates and opens a project in a temporary
 * directory, then sets the store's clock, device id and pending changes under its lock, so results
 * hang on one fixed moment. Tests supply written rows as CSV files and unwritten ones as pending
 * deltas, then query through the handle, which combines the two.
 */
#include "core/project/stats/session_stats.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using testing::put_file;

struct FixedClock : stats::Clock {
  explicit FixedClock(stats::LocalTime t) : t(t) {}
  stats::LocalTime now() const override { return t; }
  stats::LocalTime t;
};

// Goes back through at_local instead of editing the seconds field, so the whole local time is
// built anew for the shifted moment.
stats::LocalTime shifted(stats::LocalTime t, std::int64_t seconds) {
  return stats::at_local(t.seconds + seconds);
}

// No newline is added between rows, so format_stats_row has to end each line itself. In the rows
// used below, the third value is characters and the fourth is words.
std::string rows(const std::vector<stats::StatsRow>& list) {
  std::string text = std::string(stats::kStatsHeader) + "\n";
  for (const auto& r : list) text += stats::format_stats_row(r);
  return text;
}

class SessionStats : public ::testing::Test {
 protected:
  // The order matters: the project must exist before the document is put into it, and the document
  // must be there before opening for its four words to count in the project total.
  void SetUp() override {
    ASSERT_TRUE(project::create(tmp_ / "book", "Book"));
    put_file(tmp_ / "book/manuscript/a.md", "---\nid: aaaa1111\n---\nfour words are here\n");
    auto loaded = project::open(tmp_ / "book");
    ASSERT_TRUE(loaded) << loaded.error().message();
    handle_ = loaded->handle;
    now_ = stats::at_local(1'750'000'000);  // mid-June 2025
    // Where midnight falls depends on the machine's time zone, so tests place rows relative to
    // this value and not at fixed times.
    midnight_ = stats::start_of_day(now_);
    StoreGuard store = project::lock_store_via_handle(*handle_);
    store->clock = std::make_shared<FixedClock>(now_);
    store->device_id = "dev-1";
    // The session starts an hour before midnight, so the count since opening and the count since
    // midnight cover different spans.
    store->pending_stats = stats::new_pending(shifted(midnight_, -3600));
  }

  void put_stats(std::string_view name, std::string_view text) { put_file(tmp_ / "book/.zazuv/stats" / name, text); }

  template <typename F>
  void with_store(F&& f) {
    // The lock is held until f returns, so tests make their queries by handle after this call, not
    // inside f.
    StoreGuard store = project::lock_store_via_handle(*handle_);
    f(*store);
  }

  // Members are destroyed in reverse order, so the handle is released before the directory object
  // goes away.
  testing::TempDir tmp_;
  HandlePtr handle_;
  stats::LocalTime now_, midnight_;
};

TEST_F(SessionStats, SeriesRefusesDaysOutOfRange) {
  // These are the nearest values outside the accepted range; 366 itself is checked below and
  // yields one entry for each day.
  for (const std::uint32_t days : {0u, 367u}) {
    auto s = stats::series(*handle_, days);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), CoreError::Kind::Invalid);
    EXPECT_NE(s.error().message().find(fmt::format("days must be 1\u2013366, not {}", days)), std::string::npos);
  }
  EXPECT_EQ(stats::series(*handle_, 366).value().days.size(), 366u);
}

TEST_F(SessionStats, SeriesWithoutStatisticsCountsOnlyPendingChanges) {
  auto empty = stats::series(*handle_, 3);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->devices, 0u);
  EXPECT_EQ(empty->streak, (Streak{0, 0}));
  for (const DayStat& d : empty->days) EXPECT_EQ(d.words, 0);
  // The pending change is dated now_, so it lands in the last entry, and it is enough to start a
  // streak with no file written.
  with_store([&](ProjectStore& s) { stats::swap_pending_deltas(s.pending_stats, "aaaa1111", 4, 19, now_); });
  auto pending = stats::series(*handle_, 3);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->days.back().words, 4);
  EXPECT_EQ(pending->streak.current, 1u);
}

TEST_F(SessionStats, SeriesReadsEveryDeviceAndIgnoresOtherNames) {
  const auto today = shifted(midnight_, 60);
  // The three accepted files add up to 2 + 3 + 5 = 10 words and 3 × 10 = 30 characters. The dated
  // name is another part of dev-1, so two devices are counted, not three.
  put_stats("dev-1.csv", rows({{today, "d", 10, 2}}));
  put_stats("dev-1.20250101-0900.csv", rows({{today, "d", 10, 3}}));
  put_stats("laptop.csv", rows({{today, "d", 10, 5}}));
  // A name with no device part, another extension and a directory ending in .csv must all be
  // skipped; each would add 100 words.
  put_stats(".csv", rows({{today, "d", 10, 100}}));
  put_stats("notes.txt", rows({{today, "d", 10, 100}}));
  put_stats("folder.csv/x.csv", rows({{today, "d", 10, 100}}));
  auto s = stats::series(*handle_, 1);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->devices, 2u);
  EXPECT_EQ(s->days[0].words, 10);
  EXPECT_EQ(s->days[0].chars, 30);
}

TEST_F(SessionStats, AppOpenedCountsSinceOpeningAndNeverBelowZero) {
  with_store([&](ProjectStore& s) {
    // The two counts are clamped separately: 12 words stay while -50 characters become 0.
    s.pending_stats.words_since_open = 12;
    s.pending_stats.chars_since_open = -50;
  });
  auto st = stats::session_status(*handle_, SessionMode::app_opened);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->session, (Counts{12, 0}));
  EXPECT_EQ(st->project.words, 4u);
  EXPECT_EQ(st->mode, SessionMode::app_opened);
  EXPECT_EQ(st->since, stats::to_rfc3339(shifted(midnight_, -3600)));  // across midnight
}

TEST_F(SessionStats, MidnightSumsThisDevicesRowsOfTheDayAndCachesThem) {
  const auto today = shifted(midnight_, 120);
  const auto yesterday = shifted(midnight_, -120);
  put_stats("dev-1.csv", rows({{yesterday, "d", 500, 50}, {today, "d", 30, 6}}));
  // A part finished before today is not read, even if it holds a row of today.
  put_stats("dev-1.20000101-0000.csv", rows({{today, "d", 1000, 1000}}));
  // Unlike the series, the midnight count leaves out other devices.
  put_stats("laptop.csv", rows({{today, "d", 1000, 1000}}));
  with_store([&](ProjectStore& s) {
    stats::swap_pending_deltas(s.pending_stats, "aaaa1111", 1, 4, shifted(midnight_, 300));
  });
  auto st = stats::session_status(*handle_, SessionMode::midnight);
  ASSERT_TRUE(st) << st.error().message();
  // Written rows of today give 6 words and 30 characters, and the pending change adds 1 and 4.
  // Yesterday's 50 words are left out.
  EXPECT_EQ(st->session, (Counts{7, 34}));
  EXPECT_EQ(st->since, stats::to_rfc3339(midnight_));
  with_store([&](ProjectStore& s) {
    // The cache holds the written sums alone, words first, so pending changes can be added afresh
    // on each query.
    EXPECT_EQ(stats::cached_day_values(s.pending_stats, midnight_), (std::pair<std::int64_t, std::int64_t>{6, 30}));
  });
  // The day's written sums come from the cache now.
  put_stats("dev-1.csv", rows({{today, "d", 9000, 9000}}));
  // Reading the new file again would give 9001 words and 9004 characters.
  EXPECT_EQ(stats::session_status(*handle_, SessionMode::midnight).value().session, (Counts{7, 34}));
}

TEST_F(SessionStats, MidnightWithoutADeviceIdCountsPendingChangesOnly) {
  put_stats("dev-1.csv", rows({{shifted(midnight_, 60), "d", 30, 6}}));
  // With no device id, no file can be matched to this device, so the 6 written words do not count.
  with_store([&](ProjectStore& s) { s.device_id.reset(); });
  EXPECT_EQ(stats::session_status(*handle_, SessionMode::midnight).value().session, (Counts{0, 0}));
}

TEST(SessionRecords, JsonForm) {
  SessionStatus s{{10, 50}, {1, 2}, SessionMode::midnight, "2025-01-01T00:00:00+01:00"};
  EXPECT_EQ(json::to_json(s), R"({"project":{"words":10,"chars":50},"session":{"words":1,"chars":2},)"
                              R"("mode":"midnight","since":"2025-01-01T00:00:00+01:00"})");
  // Mode names are matched with case, so the capital M makes this an unknown variant.
  auto bad = json::read<SessionMode>(json::parse(R"("Midnight")").value());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("unknown variant"), std::string::npos) << bad.error().message;
}

}  // namespace
}  // namespace zazuv
