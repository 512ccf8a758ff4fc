/*
 * Checks how a calendar config becomes a WorkingCalendar and how that calendar turns year, month
 * and day into a day number and back. The tests first build each kind with from_config, then
 * compose days with and without an era, then full instants with precision and time. The last test
 * asks the same questions of custom, real and relative calendars, whose answers differ because a
 * relative calendar counts days and has no months of its own.
 */
#include "core/calendar/working_calendar.hpp"

#include <gtest/gtest.h>

#include "core/calendar/presets.hpp"

namespace zazuv::calendar {
namespace {

// A failed build is reported here, and the test then goes on with a default calendar. EXPECT is
// needed because ASSERT cannot be used in a function that returns a value.
WorkingCalendar wc_build(CalendarConfig config, bool indonesian = false) {
  auto cal = from_config(config, indonesian);
  EXPECT_TRUE(cal.has_value()) << (cal ? "" : cal.error());
  return cal ? *cal : WorkingCalendar{};
}

CalendarConfig wc_relative(std::optional<std::string> anchor) {
  return CalendarConfig{CalendarSystem::Relative, std::move(anchor), std::nullopt};
}

CalendarConfig wc_custom(CustomCalendar def) { return CalendarConfig{CalendarSystem::Custom, std::nullopt, def}; }

TEST(WorkingCalendar, ChoosingTheKind) {
  // Without an anchor, or with a blank one, counting starts at day 1.
  EXPECT_EQ(wc_build(wc_relative(std::nullopt)).anchor, 1);
  EXPECT_EQ(wc_build(wc_relative("   ")).anchor, 1);
  // Only the day of the anchor is kept; its time of 10:00 is dropped.
  EXPECT_EQ(wc_build(wc_relative("2024-03-05T10:00")).anchor, 738'950);
  // An anchor must be in the stored form, so wording that a person might type is refused.
  EXPECT_EQ(from_config(wc_relative("5 March"), false).error(), "not a canonical date: 5 March");
  EXPECT_EQ(from_config(CalendarConfig{CalendarSystem::Custom, std::nullopt, std::nullopt}, false).error(),
            "a custom calendar needs its months");
  // This definition exists but lists no months, which gives a different message from the missing
  // definition above.
  CustomCalendar bad;
  EXPECT_EQ(from_config(wc_custom(bad), false).error(), "a custom calendar needs 1 to 40 months");
  const auto real = wc_build(CalendarConfig{CalendarSystem::Persian, std::nullopt, std::nullopt}, true);
  EXPECT_EQ(real.kind, WorkingCalendar::Kind::RealSystem);
  EXPECT_TRUE(real.indonesian);
}

TEST(WorkingCalendar, ComposeWithEra) {
  const WorkingCalendar greg = gregorian_calendar(false);
  EXPECT_EQ(compose_with_era(greg, "ce", 2024, 3, 5), 738'950);
  // A blank era means the same as none. In the next case the message shows the era trimmed but in
  // its own letter case.
  EXPECT_EQ(compose_with_era(greg, " ", 2024, 3, 5), 738'950);
  EXPECT_EQ(compose_with_era(greg, " XY ", 2024, 3, 5).error(), "unknown era: XY");
  // There is no year 0 between the eras, so 1 BCE is year 0 in the day count.
  EXPECT_EQ(compose_with_era(greg, "bce", 1, 1, 1), gregorian::day_number(0, 1, 1));
  EXPECT_EQ(compose_with_era(greg, std::nullopt, 2023, 2, 29).error(), "that day is not in the calendar");
  EXPECT_EQ(compose_with_era(wc_build(wc_relative(std::nullopt)), std::nullopt, 1, 1, 1).error(),
            "a relative calendar counts days only");
}

TEST(WorkingCalendar, ComposeInstant) {
  const WorkingCalendar greg = gregorian_calendar(false);
  struct Case {
    DateInput input;
    std::optional<DayInstant> want;
    std::string error;
  };
  // A missing month or day counts as 1 and lowers the precision: March 2024 gives day 738,946,
  // four days before the 5th. In the third case the month is missing but day 15 is still used,
  // giving 15 January with Year precision. 1440 is 24 * 60, the first minute that no longer
  // belongs to the day.
  const Case cases[] = {
      {{std::nullopt, 2024, 3, 5, 870, true}, DayInstant{738'950, 870, true, Precision::Minute}, ""},
      {{std::nullopt, 2024, 3, std::nullopt, std::nullopt, false}, DayInstant{738'946, {}, false, Precision::Month}, ""},
      {{std::nullopt, 2024, std::nullopt, 15, std::nullopt, false},
       DayInstant{gregorian::day_number(2024, 1, 15), {}, false, Precision::Year}, ""},
      {{std::nullopt, 2024, 3, std::nullopt, 600, false}, std::nullopt, "a time needs a full date"},
      {{std::nullopt, 2024, std::nullopt, std::nullopt, 600, false}, std::nullopt, "a time needs a full date"},
      {{std::nullopt, 2024, 3, 5, 1440, false}, std::nullopt, "that time is past the end of the day"},
      {{std::nullopt, 2023, 2, 29, std::nullopt, false}, std::nullopt, "that day is not in the calendar"},
      {{"AD", 10'000'002, 1, 1, std::nullopt, false}, std::nullopt, "that date is too far away"},
  };
  for (const auto& c : cases) {
    const auto got = compose_instant(greg, c.input);
    if (c.want) {
      // Comparing the whole result with the value makes an unexpected error fail the check instead
      // of being dereferenced.
      EXPECT_EQ(got, *c.want) << c.input.year;
    } else {
      ASSERT_FALSE(got) << c.error;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // Gregorian years up to 10,000,001 compose, but such days lie beyond the story range.
  EXPECT_EQ(compose_instant(greg, {std::nullopt, 10'000'001, 1, 1, std::nullopt, false}).error(),
            "that date is too far away");

  CustomCalendar long_days = presets()[0];
  // The length of the day follows the calendar: 30 * 60 = 1800 minutes, so 1500 is a valid time
  // here and 1800 is the first that is not. The change is made to a copy, so the preset stays as
  // it was.
  long_days.hours_per_day = 30;
  const auto custom = wc_build(wc_custom(long_days));
  EXPECT_EQ(compose_instant(custom, {std::nullopt, 1, 1, 1, 1500, false})->minutes, 1500u);
  EXPECT_EQ(compose_instant(custom, {std::nullopt, 1, 1, 1, 1800, false}).error(),
            "that time is past the end of the day");
}

TEST(WorkingCalendar, DispatchByKind) {
  CustomCalendar def;
  for (int i = 0; i < 12; ++i) def.months.push_back({"M", 30});
  // Twelve months of 30 days make 360, and one extra day every 4 years adds 0.25 to the average.
  def.leap = LeapRule{4, 0, 1};
  const auto custom = wc_build(wc_custom(def));
  EXPECT_DOUBLE_EQ(avg_year_days(custom), 360.25);
  // 354 + 11/30, rounded to three decimals; EXPECT_DOUBLE_EQ allows almost no deviation, so the
  // constant must be rounded in the same way.
  EXPECT_DOUBLE_EQ(avg_year_days(wc_build({CalendarSystem::HijriTabular, {}, {}})), 354.367);
  EXPECT_DOUBLE_EQ(avg_year_days(gregorian_calendar(false)), 365.2425);

  const auto relative = wc_build(wc_relative("2024-03-05"));
  // No day has date parts here, whether before or after the anchor.
  for (std::int64_t d : {-5, 0, 738'950, 900'000}) EXPECT_FALSE(date_parts_of_day(relative, d));
  EXPECT_TRUE(months_of_year(relative, 738'950).empty());
  EXPECT_TRUE(month_names(relative).empty());
  // There are no months to show, yet twelve names are still offered for reading, and date_of_day
  // below falls back to the Gregorian date.
  EXPECT_EQ(reading_month_names(relative).size(), 12u);
  EXPECT_EQ(date_of_day(relative, 738'950), (gregorian::Date{2024, 3, 5}));

  EXPECT_EQ(date_parts_of_day(gregorian_calendar(false), 738'950), (DateParts{std::nullopt, 2024, 3, 5}));
  const auto japanese = wc_build({CalendarSystem::Japanese, {}, {}});
  EXPECT_EQ(date_parts_of_day(japanese, 738'950), (DateParts{"Reiwa", 6, 3, 5}));
  // Eras are listed from the newest to the oldest.
  EXPECT_EQ(era_names(japanese), (std::vector<std::string>{"Reiwa", "Heisei", "Shōwa", "Taishō", "Meiji"}));
  EXPECT_EQ(month_names(gregorian_calendar(true))[7], "Agustus");
  // Index 7 is August. The months are those of the year that holds the given day, each with its
  // short name and first day.
  EXPECT_EQ(months_of_year(gregorian_calendar(true), 738'950)[7], (MonthStart{"Agu", gregorian::day_number(2024, 8, 1)}));
}

}  // namespace
}  // namespace zazuv::calendar
