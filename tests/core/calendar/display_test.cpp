/*
 * Checks the texts shown for a story instant in several calendars and the spacing of ticks along a
 * timeline. Tests build a calendar, hand it day numbers that count the same days whatever the
 * calendar, and compare whole strings, so even a change of punctuation fails. Precision decides
 * which parts of an instant appear, and minutes count from midnight.
 */
#include "core/calendar/display.hpp"

#include <gtest/gtest.h>

#include "core/calendar/gregorian.hpp"
#include "core/calendar/presets.hpp"

namespace zazuv::calendar {
namespace {

constexpr std::int64_t kDisplayDay = 738'950;  // 2024-03-05, a Tuesday

// The result of from_config is dereferenced unchecked, so the configuration passed in must be one
// it accepts.
WorkingCalendar dt_config(CalendarConfig config, bool indonesian = false) { return *from_config(config, indonesian); }

TEST(ShowingStoryTime, GregorianTexts) {
  const auto en = gregorian_calendar(false);
  const auto id = gregorian_calendar(true);
  const DayInstant at = {kDisplayDay, 870, false, Precision::Minute};
  EXPECT_EQ(display_instant(en, at), "5 Mar 2024, 14:30");
  EXPECT_EQ(display_long(en, at), "Tue, 5 Mar 2024, 14:30");
  EXPECT_EQ(display_short(en, at), "5 Mar, 14:30");
  EXPECT_EQ(display_long(id, at), "Sel, 5 Mar 2024, 14:30");
  const DayInstant hour = {kDisplayDay, 540, true, Precision::Hour};
  EXPECT_EQ(display_instant(en, hour), "c. 5 Mar 2024, 09:00");
  EXPECT_EQ(display_short(en, hour), "c. 5 Mar, 09:00");

  // Era precision gets the "c." mark even with circa false.
  const DayInstant era = {gregorian::day_number(1868, 1, 1), std::nullopt, false, Precision::Era};
  EXPECT_EQ(display_instant(en, era), "c. 1868");
  const DayInstant circa_year = {gregorian::day_number(1850, 1, 1), std::nullopt, true, Precision::Year};
  EXPECT_EQ(display_long(en, circa_year), "c. 1850");
  EXPECT_EQ(display_short(en, circa_year), "c. 1850");
  // The short text drops the year of a day but keeps that of a month. Year -43 shows as 1 - (-43)
  // = 44.
  EXPECT_EQ(display_short(id, {gregorian::day_number(-43, 3, 15), std::nullopt, false, Precision::Month}),
            "Mar 44 SM");

  // Day -6 is one week before day 1, so both are Mondays; the weekday must wrap correctly for days
  // below 1.
  EXPECT_EQ(weekday_name(en, -6), "Mon");
  EXPECT_EQ(weekday_name(en, 0), "Sun");
  EXPECT_EQ(weekday_name(en, 1), "Mon");
  EXPECT_EQ(format_clock(545), "09:05");
  EXPECT_EQ(format_clock(1439), "23:59");
}

TEST(ShowingStoryTime, RelativeTexts) {
  const auto en = dt_config({CalendarSystem::Relative, std::string("2024-03-05"), std::nullopt});
  const auto id = dt_config({CalendarSystem::Relative, std::string("2024-03-05"), std::nullopt}, true);
  // The anchor itself is Day 1, so the number is day - anchor + 1 and the day before it is Day 0.
  EXPECT_EQ(display_instant(en, {kDisplayDay, std::nullopt, false, Precision::Day}), "Day 1");
  EXPECT_EQ(display_instant(en, {kDisplayDay - 1, std::nullopt, false, Precision::Day}), "Day 0");
  const DayInstant next = {kDisplayDay + 1, 480, false, Precision::Hour};
  EXPECT_EQ(display_instant(en, next), "Day 2, 08:00");
  EXPECT_EQ(display_instant(id, next), "Hari 2, 08:00");
  EXPECT_EQ(display_long(en, next), "Day 2, 08:00");
  EXPECT_EQ(display_short(en, next), "Day 2, 08:00");
  EXPECT_EQ(display_instant(en, {kDisplayDay, std::nullopt, true, Precision::Day}), "c. Day 1");
  EXPECT_EQ(year_label(en, kDisplayDay + 9), "Day 10");
}

TEST(ShowingStoryTime, OtherCalendars) {
  const auto persian = dt_config({CalendarSystem::Persian, {}, {}});
  EXPECT_EQ(display_long(persian, {gregorian::day_number(2024, 3, 20), std::nullopt, false, Precision::Day}),
            "Wed, 1 Farvardin 1403 AP");
  // Presets are picked by position, so reordering them breaks these expectations.
  const auto aster = dt_config({CalendarSystem::Custom, {}, presets()[2]});
  EXPECT_EQ(display_long(aster, {1, 600, false, Precision::Minute}), "Moonday, 1 Frostmoon 1 AR, 10:00");
  EXPECT_EQ(display_short(aster, {2, std::nullopt, false, Precision::Day}), "2 Frostmoon");
  const auto earth = dt_config({CalendarSystem::Custom, {}, presets()[1]});
  EXPECT_EQ(display_long(earth, {1, std::nullopt, false, Precision::Day}), "1 Deepwinter 1 CR");
}

TEST(ShowingStoryTime, TickSteps) {
  EXPECT_EQ(tick_step(1000, 10), 100);
  // Steps run 1, 2, 5, 10 and so on. For 1100 over at most 10 ticks, 100 would need 11 steps, so
  // 200 is taken.
  EXPECT_EQ(tick_step(1100, 10), 200);
  EXPECT_EQ(tick_step(5, 0), 5);
  EXPECT_EQ(tick_step(0, 10), 1);
  EXPECT_EQ(tick_step(4000, 10), 500);
  EXPECT_EQ(tick_step(INT64_MAX, 1), 10'000'000'000);
}

TEST(ShowingStoryTime, YearTicks) {
  const auto en = gregorian_calendar(false);
  const auto ticks = year_ticks(en, gregorian::day_number(1999, 6, 1), kDisplayDay, 10);
  ASSERT_FALSE(ticks.empty());
  // The step here is 5 years, and the ticks enclose the range: 1999 rounds down to 1995 and 2024
  // up to 2025.
  EXPECT_EQ(ticks.front(), (YearTick{"1995", gregorian::day_number(1995, 1, 1)}));
  EXPECT_EQ(ticks.back(), (YearTick{"2025", gregorian::day_number(2025, 1, 1)}));
  EXPECT_EQ(ticks.size(), 7u);
  EXPECT_TRUE(year_ticks(en, 10, 9, 10).empty());
  const auto century = year_ticks(en, 1, gregorian::day_number(100, 6, 1), 10);
  ASSERT_EQ(century.size(), 11u);  // years 0 to 100: max + 1 ticks
  EXPECT_EQ(century.front().label, "1 BCE");

  const auto rel = dt_config({CalendarSystem::Relative, std::string("2024-03-05"), std::nullopt});
  const auto days = year_ticks(rel, kDisplayDay - 3, kDisplayDay + 20, 5);
  ASSERT_FALSE(days.empty());
  // Ticks align to the anchor, not to day number 0: offset -3 rounds down to -5, which is labelled
  // Day -4.
  EXPECT_EQ(days.front(), (YearTick{"Day -4", kDisplayDay - 5}));
  EXPECT_EQ(days[1], (YearTick{"Day 1", kDisplayDay}));
}

}  // namespace
}  // namespace zazuv::calendar
