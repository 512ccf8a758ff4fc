/*
 * Checks the canonical text in which dates are stored, by reading it, refusing malformed text and
 * writing it. Missing parts default to the first month or day, and the parts present set the
 * precision unless a suffix such as "/year" overrides it. Writing picks the short form only when
 * it reads back to the same day, which the last test confirms over many days.
 */
#include "core/calendar/stored_date.hpp"

#include <gtest/gtest.h>

#include "core/calendar/gregorian.hpp"

namespace zazuv::calendar {
namespace {

using gregorian::day_number;

DayInstant at(std::int64_t day, Precision p, std::optional<std::uint32_t> minutes = std::nullopt,
              bool circa = false) {
  return DayInstant{day, minutes, circa, p};
}

TEST(StoredDate, ReadsEveryForm) {
  struct Case {
    std::string_view text;
    DayInstant want;
  };
  // Years are astronomical, so "-0044" is year -44, not 44 BCE. Hours may pass 24, as custom days
  // can be longer: "T99" is 99 * 60 = 5940 minutes. A suffix lowers the precision but keeps the
  // exact day.
  const Case cases[] = {
      {"2024-02-29", at(day_number(2024, 2, 29), Precision::Day)},
      {"2024-03-05", at(738'950, Precision::Day)},
      {"  ~ era: 1868  ", at(day_number(1868, 1, 1), Precision::Era, std::nullopt, true)},
      {"~1850", at(day_number(1850, 1, 1), Precision::Year, std::nullopt, true)},
      {"1851-07", at(day_number(1851, 7, 1), Precision::Month)},
      {"1203-05-17/year", at(day_number(1203, 5, 17), Precision::Year)},
      {"1203-05-17 / month ", at(day_number(1203, 5, 17), Precision::Month)},
      {"1066-10-14T09:30", at(day_number(1066, 10, 14), Precision::Minute, 570)},
      {"-0044-03-15T11", at(day_number(-44, 3, 15), Precision::Hour, 660)},
      {"2024-03-05T24:00", at(738'950, Precision::Minute, 1440)},
      {"2024-03-05T99", at(738'950, Precision::Hour, 99 * 60)},
      {"+2024", at(day_number(2024, 1, 1), Precision::Year)},
      {"-0001-12-31", at(-366, Precision::Day)},
      {"0000-01-01", at(-365, Precision::Day)},
      {"0000-02-29", at(-306, Precision::Day)},
      {"-12000", at(day_number(-12000, 1, 1), Precision::Year)},
      {"9990000", at(day_number(9'990'000, 1, 1), Precision::Year)},
  };
  for (const auto& c : cases) {
    auto r = parse_stored_date(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.text;
  }
  EXPECT_EQ(parse_stored_date("-0001-12-31")->day, -366);
}

TEST(StoredDate, RefusesWithTheTextAsGiven) {
  // Parts must be zero-padded, and minutes stay below 60 though hours may pass 24. A suffix needs
  // a full date without a time, and "era:" takes a bare year only.
  for (std::string_view text :
       {"2023-02-29", "2024-2-05", "24-02-05", "era:1868-01", "era:1868/year", "1203-05-17T10/year", "1203-05/month",
        "2024-03-05T7:30", "2024-03-05T07:60", "2024-03T10:00", "2024-03-05T", "2024-13-01", "2024-00-10",
        "2024-04-31", "2024-01-01-01", "2024--01", "", "~", "ERA:1868", "1868/decade", "-+2024", "++2024",
        "12345678901", "99999999-01-01", "-9999999999", "2024-03-05T10:3", "2024-03-05t10", "20x4"}) {
    auto r = parse_stored_date(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), "not a canonical date: " + std::string(text));
  }
  // The message quotes the text before trimming, hence the two spaces after the colon.
  EXPECT_EQ(parse_stored_date(" 2023-02-29 ").error(), "not a canonical date:  2023-02-29 ");
}

TEST(StoredDate, RefusesDaysBeyondTheStoryRange) {
  // Year 9,993,000 begins inside the range, 9,994,000 beyond it.
  EXPECT_TRUE(parse_stored_date("9993000").has_value());
  // The limit is on the day number, not the year, so the last accepted year is found only roughly
  // here.
  EXPECT_FALSE(parse_stored_date("9994000").has_value());
  EXPECT_TRUE(parse_stored_date("-9991000").has_value());
  EXPECT_FALSE(parse_stored_date("-9994000").has_value());
}

TEST(StoredDate, WritesEachPrecision) {
  struct Case {
    DayInstant instant;
    std::string_view text;
  };
  const std::int64_t d = day_number(1203, 5, 17);
  // A year that starts on 1 January is written bare, but 17 May needs the full date and a suffix
  // or its day would be lost. Minute precision without minutes is written as T00:00, so it reads
  // back with minutes set to 0.
  const Case cases[] = {
      {at(738'950, Precision::Day), "2024-03-05"},
      {at(day_number(1850, 1, 1), Precision::Year, std::nullopt, true), "~1850"},
      {at(day_number(1851, 7, 1), Precision::Month), "1851-07"},
      {at(day_number(1066, 10, 14), Precision::Minute, 570), "1066-10-14T09:30"},
      {at(day_number(-44, 3, 15), Precision::Hour, 660), "-0044-03-15T11"},
      {at(day_number(1868, 1, 1), Precision::Era), "era:1868"},
      {at(d, Precision::Year), "1203-05-17/year"},
      {at(d, Precision::Era, std::nullopt, true), "~1203-05-17/era"},
      {at(d, Precision::Month), "1203-05-17/month"},
      {at(d, Precision::Minute), "1203-05-17T00:00"},
      {at(day_number(44, 1, 1), Precision::Year), "0044"},
      {at(day_number(-12000, 1, 1), Precision::Year), "-12000"},
      {at(day_number(12000, 6, 1), Precision::Month), "12000-06"},
      {at(0, Precision::Day), "0000-12-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_date_text(c.instant), c.text) << c.text;
}

// Writing and reading back gives every valid instant field for field, over
// a wide spread of days and every precision.
TEST(StoredDate, RoundTripsEveryPrecision) {
  // The windows reach both ends of the range, and 800 days always include two year starts, so bare
  // and suffixed forms are both written.
  const std::int64_t starts[] = {-kMaxStoryDay, -800'000, -1000, 700'000, kMaxStoryDay - 800};
  for (std::int64_t start : starts) {
    for (std::int64_t day = start; day < start + 800; day += 1) {
      for (int p = 0; p <= 5; ++p) {
        DayInstant in = at(day, static_cast<Precision>(p), std::nullopt, day % 3 == 0);
        // Adding 100 lifts the negative remainder C++ gives for days below 0: -1 becomes 99. Only
        // whole hours are used, as the hour form can't store minutes.
        if (in.precision == Precision::Hour) in.minutes = static_cast<std::uint32_t>((day % 100 + 100) % 100) * 60;
        // The largest value, 5999, is 99:59, the last time two hour digits can hold.
        if (in.precision == Precision::Minute) in.minutes = static_cast<std::uint32_t>((day % 6000 + 6000) % 6000);
        const std::string text = format_date_text(in);
        auto back = parse_stored_date(text);
        ASSERT_TRUE(back.has_value()) << text;
        ASSERT_EQ(*back, in) << text;
      }
    }
  }
  EXPECT_EQ(default_anchor(), "0001-01-01");
  EXPECT_EQ(parse_stored_date(default_anchor())->day, 1);
}

}  // namespace
}  // namespace zazuv::calendar
