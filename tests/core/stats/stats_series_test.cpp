#include "core/stats/stats_series.hpp"

#include <gtest/gtest.h>

namespace zazuv::stats {
namespace {

// A local reading at a fixed offset (in hours), independent of this
// computer's zone.
LocalTime at(std::int64_t y, int m, int d, int h = 12, int mi = 0, int offset_hours = 0) {
  const std::int32_t offset = offset_hours * 3600;
  return LocalTime{days_from_civil(y, m, d) * 86400 + h * 3600 + mi * 60 - offset, 0, offset};
}

std::string rows(const std::vector<StatsRow>& list) {
  std::string text(kStatsHeader);
  text += "\n";
  for (const StatsRow& r : list) text += format_stats_row(r);
  return text;
}

StatsRow row(LocalTime ts, std::int64_t words, std::int64_t chars = 0) { return {ts, "doc1", chars, words}; }

TEST(StatsSeries, WindowRunsFromTheOldestDayToToday) {
  const LocalTime now = at(2025, 3, 1, 9);
  const StatsSeries one = build_series({}, {}, now, 1);
  ASSERT_EQ(one.days.size(), 1u);
  EXPECT_EQ(one.days[0], (DayStat{"2025-03-01", 0, 0}));
  EXPECT_EQ(one.today, "2025-03-01");
  EXPECT_EQ(one.streak, (Streak{0, 0}));

  const StatsSeries year = build_series({}, {row(at(2025, 2, 28), 5, 30)}, now, 366);
  ASSERT_EQ(year.days.size(), 366u);
  EXPECT_EQ(year.days.front().date, "2024-03-01");
  EXPECT_EQ(year.days[364], (DayStat{"2025-02-28", 5, 30}));  // pending rows count
  EXPECT_EQ(year.days.back().date, "2025-03-01");
}

TEST(StatsSeries, StreaksCountWritingDaysOnly) {
  const LocalTime now = at(2025, 5, 10, 8);
  const std::string before = rows({row(at(2025, 5, 7), 10), row(at(2025, 5, 8), 3), row(at(2025, 5, 9), 0, 4)});
  EXPECT_EQ(build_series({before}, {}, now, 7).streak, (Streak{3, 3}));  // ended yesterday: still counts
  const std::string today = rows({row(at(2025, 5, 10, 7), 1)});
  EXPECT_EQ(build_series({before, today}, {}, now, 7).streak, (Streak{4, 4}));

  // A day with only deletions is no writing day and shows its loss.
  const std::string cut = rows({row(at(2025, 5, 8), 5), row(at(2025, 5, 8, 13), -9, -40)});
  const StatsSeries s = build_series({before, today, cut}, {}, now, 3);
  EXPECT_EQ(s.streak, (Streak{2, 2}));
  EXPECT_EQ(s.days[0], (DayStat{"2025-05-08", -1, -40}));

  // The longest run may lie outside the window.
  const std::string old = rows({row(at(2024, 1, 1), 1), row(at(2024, 1, 2), 1), row(at(2024, 1, 3), 1),
                                row(at(2024, 1, 4), 1), row(at(2024, 1, 5), 1)});
  EXPECT_EQ(build_series({old, today}, {}, now, 1).streak, (Streak{1, 5}));
}

TEST(StatsSeries, ARowCountsOnTheDateOfItsOwnOffset) {
  // 23:30 one zone east is 22:30 here: still the writer's own date.
  const std::string east = rows({row(at(2025, 6, 1, 23, 30, 1), 7)});
  const StatsSeries s = build_series({east}, {}, at(2025, 6, 2, 12, 0, 0), 2);
  EXPECT_EQ(s.days[0], (DayStat{"2025-06-01", 7, 0}));
  // 00:30 one zone east falls on the next date there, though it is still
  // the day before in UTC.
  const std::string early = rows({row(at(2025, 6, 2, 0, 30, 1), 4)});
  EXPECT_EQ(build_series({early}, {}, at(2025, 6, 2, 12, 0, 0), 2).days[1], (DayStat{"2025-06-02", 4, 0}));
}

TEST(StatsSeries, SumsBeyondThirtyTwoBitsAreClamped) {
  const std::int64_t big = 3'000'000'000;
  const std::string text = rows({row(at(2025, 1, 1), big, -big)});
  EXPECT_EQ(build_series({text}, {}, at(2025, 1, 1), 1).days[0], (DayStat{"2025-01-01", 2147483647, -2147483648}));
}

TEST(StatsSeries, DayRowsLieInTheDayFromStart) {
  const LocalTime start = at(2025, 4, 2, 0, 0, 2);
  const std::string text = rows({row(at(2025, 4, 1, 23, 59, 2), 100), row(start, 1, 10), row(at(2025, 4, 2, 23, 59, 2), 2, 20),
                                 row(at(2025, 4, 3, 0, 0, 2), 1000)}) +
                           "damaged,line\n";
  EXPECT_EQ(sum_day_rows(text, start), (std::pair<std::int64_t, std::int64_t>{3, 30}));
}

TEST(StatsSeries, WritingDay) {
  EXPECT_TRUE(is_writing_day(1, 0));
  EXPECT_TRUE(is_writing_day(-5, 2));
  EXPECT_FALSE(is_writing_day(0, 0));
  EXPECT_FALSE(is_writing_day(-1, -1));
}

}  // namespace
}  // namespace zazuv::stats
