/*
 * Checks Gregorian date arithmetic, typed dates and month and year labels against fixed values and
 * against each other. Day 1 is 0001-01-01, and years are counted astronomically, so year 0 exists
 * and is shown as 1 BCE. Most tests go both ways between date and day number, since an error in
 * one direction could otherwise hide. The conversion tests come first, and later expectations are
 * built with day_number.
 */
#include "core/calendar/gregorian.hpp"

#include <gtest/gtest.h>

#include "core/calendar/gregorian_text.hpp"

namespace zazuv::gregorian {
namespace {

TEST(Gregorian, KnownDayNumbers) {
  struct Case {
    Date date;
    std::int64_t day;
  };
  // Year 0 is a leap year of 366 days ending on day 0, so it starts on day -365. Its 29 February
  // is 59 days later, on -306. Years 1 to 4 hold 3 * 365 + 366 = 1461 days.
  const Case cases[] = {
      {{1, 1, 1}, 1},          {{0, 12, 31}, 0},          {{1970, 1, 1}, 719'163},
      {{2024, 3, 5}, 738'950}, {{400, 12, 31}, 146'097},  {{401, 1, 1}, 146'098},
      {{0, 1, 1}, -365},       {{-1, 12, 31}, -366},      {{0, 2, 29}, -306},
      {{4, 12, 31}, 1461},     {{5, 1, 1}, 1462},         {{2000, 2, 29}, 730'179},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(day_number(c.date.year, c.date.month, c.date.day), c.day) << c.day;
    EXPECT_EQ(date_of_day(c.day), c.date) << c.day;
  }
}

TEST(Gregorian, LeapYearsAndMonthLengths) {
  struct Case {
    std::int64_t year;
    bool leap;
  };
  // The 4, 100 and 400 rules hold for negative years too: -100 is a common year, -400 a leap year.
  for (const auto& c : {Case{0, true}, Case{-100, false}, Case{-400, true}, Case{-4, true}, Case{-1, false},
                        Case{2000, true}, Case{1900, false}, Case{2024, true}, Case{2023, false}}) {
    EXPECT_EQ(is_leap_year(c.year), c.leap) << c.year;
    EXPECT_EQ(days_in_month(c.year, 2), c.leap ? 29u : 28u) << c.year;
  }
  const std::uint32_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (std::uint32_t m = 1; m <= 12; ++m) EXPECT_EQ(days_in_month(2023, m), lengths[m - 1]) << m;
  // A month past 12 gives 31 instead of reading past a table; compose refuses such a month itself.
  EXPECT_EQ(days_in_month(2023, 13), 31u);
}

// An independent walk: start from a known day and step one day at a time
// with nothing but month lengths, over 12,000 years either side of year 0.
TEST(Gregorian, MatchesDayByDayWalk) {
  Date d{-6000, 1, 1};
  std::int64_t day = day_number(-6000, 1, 1);
  // -6000 is 15 cycles of 400 years before year 0: 15 * 146097 days before 0000-01-01.
  ASSERT_EQ(day, -365 - 15 * 146'097);
  while (d.year < 6000) {
    ASSERT_EQ(date_of_day(day), d) << day;
    ASSERT_EQ(day_number(d.year, d.month, d.day), day) << day;
    ++day;
    // The length must be looked up before the month moves on, because it belongs to the month
    // being left.
    if (++d.day > days_in_month(d.year, d.month)) {
      d.day = 1;
      if (++d.month > 12) {
        d.month = 1;
        ++d.year;
      }
    }
  }
}

TEST(Gregorian, RoundTripAtTheEdgesOfTheStoryRange) {
  // Each window of 2000 days crosses at least five year ends. The outer two touch both ends of the
  // range, at 3,650,000,000 days either side of day 0.
  for (std::int64_t base : {-3'650'000'000LL, 3'650'000'000LL - 2000, -1'000'000'000LL, 999'999'999LL}) {
    for (std::int64_t day = base; day < base + 2000; ++day) {
      const Date d = date_of_day(day);
      // The parts are checked on their own first, as an impossible date such as 32 January could
      // still convert back to the same day.
      ASSERT_GE(d.month, 1u);
      ASSERT_LE(d.day, days_in_month(d.year, d.month));
      ASSERT_EQ(day_number(d.year, d.month, d.day), day);
    }
  }
  // 400 Gregorian years are exactly 146,097 days anywhere on the line.
  EXPECT_EQ(day_number(-9'999'600, 3, 1) - day_number(-10'000'000, 3, 1), 146'097);
  // 20,000,000 years are 50,000 cycles of 400. The product is about 7.3 billion, so it needs the
  // 64-bit literal.
  EXPECT_EQ(day_number(10'000'000, 3, 1) - day_number(-10'000'000, 3, 1), 50'000 * 146'097LL);
}

TEST(Gregorian, ComposeWithEras) {
  const auto era = [](std::string_view name) {
    for (const auto& e : eras()) {
      if (e.name == name) return e;
    }
    // ASSERT macros return void and can't be used in a lambda that returns a value, so an unknown
    // name is reported here and an empty era is returned.
    ADD_FAILURE() << name;
    return CalendarEra{};
  };
  // BCE counts backwards from year 0, so year n of it is 1 - n: 1 BCE is year 0 and 5 BC is year
  // -4.
  EXPECT_EQ(compose(era("BCE"), 1, 1, 1), day_number(0, 1, 1));
  EXPECT_EQ(compose(era("BC"), 5, 3, 15), day_number(-4, 3, 15));
  EXPECT_EQ(compose(era("CE"), 1, 1, 1), 1);
  EXPECT_EQ(compose(era("M"), 1, 1, 1), 1);
  EXPECT_EQ(compose(era("AD"), 2024, 3, 5), 738'950);
  EXPECT_EQ(compose(std::nullopt, 0, 2, 29), day_number(0, 2, 29));
}

TEST(Gregorian, ComposeRefusals) {
  const std::string not_in = "that day is not in the calendar";
  const std::string too_far = "that date is too far away";
  struct Case {
    std::optional<CalendarEra> era;
    std::int64_t year;
    std::uint32_t month, day;
    std::string message;
  };
  // The year limit applies after the era: 10,000,003 BCE is year -10,000,002, one too far. The
  // last two rows would overflow 64 bits when the era start and the year are combined, and must be
  // refused before that happens.
  const Case cases[] = {
      {std::nullopt, 2023, 2, 29, not_in},
      {std::nullopt, 2024, 13, 1, not_in},
      {std::nullopt, 2024, 0, 1, not_in},
      {std::nullopt, 2024, 1, 0, not_in},
      {std::nullopt, 2024, 4, 31, not_in},
      {std::nullopt, 10'000'002, 1, 1, too_far},
      {std::nullopt, -10'000'002, 1, 1, too_far},
      {CalendarEra{"BCE", 0, true}, 10'000'003, 1, 1, too_far},
      {CalendarEra{"X", INT64_MAX, false}, 2, 1, 1, too_far},
      {CalendarEra{"Y", INT64_MIN, true}, 3, 1, 1, too_far},
  };
  for (const auto& c : cases) {
    auto r = compose(c.era, c.year, c.month, c.day);
    ASSERT_FALSE(r.has_value()) << c.year;
    EXPECT_EQ(r.error(), c.message) << c.year;
  }
  EXPECT_TRUE(compose(std::nullopt, 10'000'001, 1, 1).has_value());
  EXPECT_TRUE(compose(std::nullopt, -10'000'001, 12, 31).has_value());
}

TEST(GregorianText, LabelsInBothLanguages) {
  EXPECT_EQ(year_label(0, false), "1 BCE");
  EXPECT_EQ(year_label(0, true), "1 SM");
  EXPECT_EQ(year_label(-43, true), "44 SM");
  EXPECT_EQ(year_label(1, false), "1");
  // 1 - INT64_MIN is 2^63 + 1, which doesn't fit a signed 64-bit integer.
  EXPECT_EQ(year_label(INT64_MIN, false), "9223372036854775809 BCE");
  const std::int64_t day = 738'950;  // 2024-03-05
  // Precisions 0 and 1 both show the year alone, 2 adds the month, and 3 and above show the full
  // date without a clock.
  EXPECT_EQ(display(day, 0, false), "2024");
  EXPECT_EQ(display(day, 1, false), "2024");
  EXPECT_EQ(display(day, 2, false), "Mar 2024");
  EXPECT_EQ(display(day, 3, false), "5 Mar 2024");
  EXPECT_EQ(display(day, 5, false), "5 Mar 2024");
  EXPECT_EQ(display(day_number(-43, 3, 5), 3, true), "5 Mar 44 SM");
  EXPECT_EQ(display(day_number(2024, 8, 17), 3, true), "17 Agu 2024");
  EXPECT_EQ(day_month_label(day, false), "5 Mar");
  EXPECT_EQ(month_name_of_day(day_number(2024, 12, 1), true), "Des");
}

TEST(GregorianText, MonthNamesClampAndAliases) {
  EXPECT_EQ(month_name(0, false), "January");
  EXPECT_EQ(short_month_name(0, false), "Jan");
  EXPECT_EQ(month_name(13, false), "December");
  EXPECT_EQ(short_month_name(13, true), "Des");
  EXPECT_EQ(month_name(3, true), "Maret");
  const auto aliases = month_aliases();
  ASSERT_EQ(aliases.size(), 12u);
  EXPECT_EQ(aliases[3], (std::vector<std::string>{"April", "Apr"}));
  // The two long names are compared with each other, and so are the two short ones, but long is
  // not compared with short. May therefore repeats both names, while April collapses to two
  // entries.
  EXPECT_EQ(aliases[4], (std::vector<std::string>{"May", "Mei", "May", "Mei"}));
  EXPECT_EQ(aliases[7], (std::vector<std::string>{"August", "Agustus", "Aug", "Agu"}));
  EXPECT_EQ(aliases[0], (std::vector<std::string>{"January", "Januari", "Jan"}));
  const auto e = eras();
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0], (CalendarEra{"BCE", 0, true}));
  EXPECT_EQ(e[5], (CalendarEra{"M", 1, false}));
}

TEST(GregorianText, MonthListsOfAYear) {
  const auto leap = months_of_year(0, true);
  ASSERT_EQ(leap.size(), 12u);
  EXPECT_EQ(leap[0], (MonthStart{"Jan", -365}));
  EXPECT_EQ(leap[2], (MonthStart{"Mar", -305}));  // after 29 February of year 0
  EXPECT_EQ(leap[7].label, "Agu");
  for (std::size_t i = 1; i < 12; ++i) {
    // Index i is also the one-based number of the month before it, whose length is the gap.
    EXPECT_EQ(leap[i].start - leap[i - 1].start, days_in_month(0, static_cast<std::uint32_t>(i))) << i;
  }
  EXPECT_EQ(months_of_year(2024, false)[2], (MonthStart{"Mar", day_number(2024, 3, 1)}));
  const auto names = month_names(true);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names[4], "Mei");
  EXPECT_EQ(month_names(false)[11], "December");
}

}  // namespace
}  // namespace zazuv::gregorian
