/*
 * Checks the length of spans: whole years between two days, the last day an imprecise date covers,
 * and whether a scene fits within a character's life. The life check builds on the other two
 * ideas, since a scene or death known only to the year lasts until that year's end, and ages are
 * whole years.
 */
#include "core/calendar/spans.hpp"

#include <gtest/gtest.h>

#include "core/calendar/gregorian.hpp"

namespace zazuv::calendar {
namespace {

std::int64_t sp_day(std::int64_t y, std::uint32_t m, std::uint32_t d) { return gregorian::day_number(y, m, d); }
DayInstant sp_at(std::int64_t y, std::uint32_t m, std::uint32_t d, Precision p = Precision::Day, bool circa = false) {
  return DayInstant{sp_day(y, m, d), std::nullopt, circa, p};
}

TEST(Spans, YearsBetween) {
  const auto greg = gregorian_calendar(false);
  // Only completed years count, so the day before the anniversary still gives 23. Swapped days
  // give the negative count.
  EXPECT_EQ(years_between(greg, sp_day(2000, 3, 5), sp_day(2024, 3, 4)), 23);
  EXPECT_EQ(years_between(greg, sp_day(2000, 3, 5), sp_day(2024, 3, 5)), 24);
  EXPECT_EQ(years_between(greg, sp_day(2024, 3, 5), sp_day(2000, 3, 5)), -24);
  const auto rel = *from_config({CalendarSystem::Relative, {}, {}}, false);
  // Relative calendars have no year of their own, so an average year slightly longer than 365 days
  // is used: 730 days fall just short of two, 731 reach them.
  EXPECT_EQ(years_between(rel, 0, 730), 1);
  EXPECT_EQ(years_between(rel, 0, 731), 2);
}

TEST(Spans, LastDays) {
  const auto greg = gregorian_calendar(false);
  EXPECT_EQ(last_day(greg, sp_at(2024, 3, 1, Precision::Month)), sp_day(2024, 3, 31));
  // December has to carry into the next year to find its end.
  EXPECT_EQ(last_day(greg, sp_at(2024, 12, 1, Precision::Month)), sp_day(2024, 12, 31));
  EXPECT_EQ(last_day(greg, sp_at(2024, 1, 1, Precision::Year)), sp_day(2024, 12, 31));
  EXPECT_EQ(last_day(greg, sp_at(2024, 1, 1, Precision::Era)), sp_day(2024, 12, 31));
  EXPECT_EQ(last_day(greg, sp_at(2024, 3, 5)), sp_day(2024, 3, 5));
  // The given day needn't be the first of the month.
  EXPECT_EQ(gregorian_last_day(sp_at(2024, 2, 10, Precision::Month)), sp_day(2024, 2, 29));
  const auto persian = *from_config({CalendarSystem::Persian, {}, {}}, false);
  // Farvardin 1403 runs 2024-03-20 .. 2024-04-19; year 1403 ends 2025-03-20.
  EXPECT_EQ(last_day(persian, sp_at(2024, 3, 20, Precision::Month)), sp_day(2024, 4, 19));
  EXPECT_EQ(last_day(persian, sp_at(2024, 3, 20, Precision::Year)), sp_day(2025, 3, 20));
  const auto rel = *from_config({CalendarSystem::Relative, {}, {}}, false);
  // A relative calendar falls back on Gregorian months.
  EXPECT_EQ(last_day(rel, sp_at(2024, 3, 5, Precision::Month)), sp_day(2024, 3, 31));
}

TEST(Spans, LifeChecks) {
  const auto greg = gregorian_calendar(false);
  using K = LifeIssue::Kind;
  struct Case {
    const char* what;
    DayInstant start;
    std::optional<DayInstant> end;
    bool memory;
    std::optional<DayInstant> born;
    std::optional<DayInstant> died;
    LifeCheck want;
  };
  // Gaps run between the nearest ends. A death in 1850 lasts to 31 December, so 1 January 1851 is
  // one day after it, and a scene ending on 3 January is 7 days before a birth on the 10th. Memory
  // scenes may follow a death without an issue and still give an age. If a date that is needed is
  // circa, neither age nor issue is given. The age of 39 falls one day short of a 40th birthday.
  const Case cases[] = {
      {"year scene covers a later birth", sp_at(1850, 1, 1, Precision::Year), {}, false, sp_at(1850, 6, 1), {},
       {std::nullopt, {}}},
      {"after death by one day", sp_at(1851, 1, 1), {}, false, {}, sp_at(1850, 1, 1, Precision::Year),
       {std::nullopt, {K::AfterDeath, 1}}},
      {"age stays with death", sp_at(1851, 1, 1), {}, false, sp_at(1800, 1, 1), sp_at(1850, 1, 1, Precision::Year),
       {51, {K::AfterDeath, 1}}},
      {"before birth, no age", sp_at(1840, 1, 1), sp_at(1840, 1, 3), false, sp_at(1840, 1, 10), {},
       {std::nullopt, {K::BeforeBirth, 7}}},
      {"memory scene", sp_at(1840, 1, 1), {}, true, sp_at(1800, 1, 10), sp_at(1830, 1, 1),
       {39, {}}},
      {"circa scene", sp_at(1840, 1, 1, Precision::Day, true), {}, false, {}, sp_at(1830, 1, 1), {std::nullopt, {}}},
      {"circa death", sp_at(1840, 1, 1), {}, false, {}, sp_at(1830, 1, 1, Precision::Day, true), {std::nullopt, {}}},
      {"circa birth", sp_at(1840, 1, 1), {}, false, sp_at(1850, 1, 1, Precision::Day, true), {}, {std::nullopt, {}}},
      {"alive", sp_at(1840, 6, 1), {}, false, sp_at(1800, 6, 2), sp_at(1850, 1, 1), {39, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_life(greg, c.start, c.end, c.memory, c.born, c.died), c.want) << c.what;
  }
}

}  // namespace
}  // namespace zazuv::calendar
