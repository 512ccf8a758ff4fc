/*
 * Checks the real-world calendars, which are computed through ICU, by way of labels, typed dates,
 * month lists and year starts. Expected days are written as Gregorian dates, and both directions
 * are tested: a day is split into parts or a label, and a typed date is composed into a day. The
 * last tests sample two centuries, first composing the parts back and then comparing with a
 * separate ICU formatter. Leap months are the hard part, since a month's label, its typed number
 * and its place in the year can all differ.
 */
#include "core/calendar/realcal.hpp"

#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

#include "core/calendar/gregorian.hpp"

namespace zazuv::realcal {
namespace {

// The range and round trip tests loop over this list, so a new system is covered by them only once
// it is added here.
constexpr CalendarSystem kAllReal[] = {CalendarSystem::Japanese, CalendarSystem::HijriUmmAlQura,
                                       CalendarSystem::HijriTabular, CalendarSystem::Chinese,
                                       CalendarSystem::Dangi, CalendarSystem::Hebrew,
                                       CalendarSystem::Buddhist, CalendarSystem::Persian};

std::int64_t rc_day(std::int64_t y, std::uint32_t m, std::uint32_t d) { return gregorian::day_number(y, m, d); }

TEST(RealCalendars, KnownDates) {
  struct Case {
    CalendarSystem system;
    std::int64_t day;
    Precision precision;
    bool indonesian;
    std::string label;
  };
  // Adjoining days pin the borders: Shōwa 64 ends on 7 January 1989 and Heisei 1 begins the next
  // day. Before Meiji a Japanese date shows the plain Gregorian year, as in 1850. Buddhist years
  // are Gregorian years plus 543, so 2024 is 2567. The day before 1 Muharram 1 falls in year 0,
  // with no gap. A plus sign after a Chinese month number marks the leap month that follows it.
  const Case cases[] = {
      {CalendarSystem::Persian, rc_day(2024, 3, 20), Precision::Day, false, "1 Farvardin 1403 AP"},
      {CalendarSystem::Persian, rc_day(2024, 3, 19), Precision::Day, false, "29 Esfand 1402 AP"},
      {CalendarSystem::Japanese, rc_day(2024, 3, 5), Precision::Day, false, "5 Mar Reiwa 6"},
      {CalendarSystem::Japanese, rc_day(1989, 1, 7), Precision::Year, false, "Shōwa 64"},
      {CalendarSystem::Japanese, rc_day(1989, 1, 8), Precision::Year, false, "Heisei 1"},
      {CalendarSystem::Japanese, rc_day(1850, 8, 1), Precision::Month, true, "Agu 1850"},
      {CalendarSystem::Japanese, rc_day(-43, 3, 15), Precision::Year, false, "44 BCE"},
      {CalendarSystem::Buddhist, rc_day(2024, 3, 5), Precision::Day, false, "5 Mar 2567 BE"},
      {CalendarSystem::Buddhist, rc_day(1000, 3, 5), Precision::Day, false, "5 Mar 1543 BE"},
      {CalendarSystem::HijriUmmAlQura, rc_day(2024, 7, 7), Precision::Day, false, "1 Muharram 1446 AH"},
      {CalendarSystem::HijriTabular, 227'015, Precision::Day, false, "1 Muharram 1 AH"},
      {CalendarSystem::HijriTabular, 227'014, Precision::Month, false, "Dhu al-Hijjah 0 AH"},
      {CalendarSystem::Hebrew, rc_day(2024, 3, 5), Precision::Day, false, "25 Adar I 5784 AM"},
      {CalendarSystem::Hebrew, rc_day(2024, 3, 25), Precision::Day, false, "15 Adar 5784 AM"},
      {CalendarSystem::Hebrew, rc_day(2023, 9, 16), Precision::Day, false, "1 Tishrei 5784 AM"},
      {CalendarSystem::Chinese, rc_day(2024, 3, 5), Precision::Year, false, "2024 甲辰"},
      {CalendarSystem::Chinese, rc_day(2024, 2, 10), Precision::Day, false, "1 Month 1 2024 甲辰"},
      {CalendarSystem::Chinese, rc_day(2023, 4, 1), Precision::Day, true, "11 Bulan 2+ 2023 癸卯"},
      {CalendarSystem::Dangi, rc_day(2024, 2, 10), Precision::Month, false, "Month 1 2024 甲辰"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display(c.system, c.day, c.precision, c.indonesian), c.label) << c.label;
  }
  EXPECT_EQ(day_month_label(CalendarSystem::Hebrew, rc_day(2024, 3, 5), false), "25 Adar I");
}

TEST(RealCalendars, NoJulianSwitchInGregorianBasedSystems) {
  // 1582-10-10 does not exist under the Julian switch; here it is an ordinary day.
  const std::int64_t d = rc_day(1582, 10, 10);
  // ICU's Gregorian calendar by default jumps from 4 to 15 October 1582, so this fails if that
  // default is left in place.
  EXPECT_EQ(date_of_day(CalendarSystem::Japanese, d), (gregorian::Date{1582, 10, 10}));
  // Day 1 is 1 January of year 1, and 1 + 543 = 544.
  EXPECT_EQ(date_of_day(CalendarSystem::Buddhist, 1), (gregorian::Date{544, 1, 1}));
  EXPECT_EQ(compose(CalendarSystem::Buddhist, std::nullopt, 544, 1, 1), 1);
}

TEST(RealCalendars, HebrewTypedMonths) {
  // 5784 is a leap year: 6 is Adar I, 7 is Adar (II); 5783 is common.
  const auto adar1 = compose(CalendarSystem::Hebrew, std::nullopt, 5784, 6, 1);
  // Typed month 7 is Adar in leap and common years alike; 6 is kept for Adar I, so the months
  // after Adar keep the same number in both kinds of year.
  const auto adar2 = compose(CalendarSystem::Hebrew, std::nullopt, 5784, 7, 1);
  // Both results are dereferenced below, so the test must stop here if either was refused.
  ASSERT_TRUE(adar1 && adar2);
  EXPECT_EQ(*adar1, rc_day(2024, 2, 10));
  EXPECT_EQ(*adar2, rc_day(2024, 3, 11));
  EXPECT_EQ(display(CalendarSystem::Hebrew, *adar2, Precision::Month, false), "Adar 5784 AM");
  const auto common_adar = compose(CalendarSystem::Hebrew, std::nullopt, 5783, 7, 1);
  ASSERT_TRUE(common_adar);
  EXPECT_EQ(*common_adar, rc_day(2023, 2, 22));
  EXPECT_EQ(date_parts(CalendarSystem::Hebrew, *adar1), (DateParts{"AM", 5784, 6, 1}));
  EXPECT_EQ(date_parts(CalendarSystem::Hebrew, rc_day(2024, 5, 1)), (DateParts{"AM", 5784, 8, 23}));  // Nisan
  // Elul is month 13 and 29 Elul ends the year, a day before 1 Tishrei 5785.
  EXPECT_EQ(compose(CalendarSystem::Hebrew, CalendarEra{"AM", 0, false}, 5784, 13, 29), rc_day(2024, 10, 2));

  // Any day of the year will do; the list still starts at its first month.
  const auto months = months_of_year(CalendarSystem::Hebrew, *adar1, false);
  ASSERT_EQ(months.size(), 13u);
  EXPECT_EQ(months[0], (MonthStart{"Tishrei", rc_day(2023, 9, 16)}));
  EXPECT_EQ(months[5].label, "Adar I");
  EXPECT_EQ(months[6].label, "Adar");
  EXPECT_EQ(months[12].label, "Elul");
  // A common year lists 12 months, so from Adar on a place in the list is one behind the typed
  // number: Adar is sixth but typed as 7.
  EXPECT_EQ(months_of_year(CalendarSystem::Hebrew, *common_adar, false).size(), 12u);
}

TEST(RealCalendars, ChineseLeapMonths) {
  const std::int64_t in_leap = rc_day(2023, 4, 1);  // in the leap second month of 2023
  EXPECT_EQ(display(CalendarSystem::Chinese, in_leap, Precision::Month, false), "Month 2+ 2023 癸卯");
  // Typed parts have no way to say "leap", so a day in a leap month gives no parts at all.
  EXPECT_FALSE(date_parts(CalendarSystem::Chinese, in_leap));
  // Month 13 is refused even though 2023 has 13 months, because typed months go by label and the
  // labels end at 12.
  EXPECT_EQ(compose(CalendarSystem::Chinese, std::nullopt, 2023, 13, 1).error(), "that day is not in the calendar");
  const auto months = months_of_year(CalendarSystem::Chinese, in_leap, false);
  ASSERT_EQ(months.size(), 13u);
  EXPECT_EQ(months[0], (MonthStart{"Month 1", rc_day(2023, 1, 22)}));
  // The leap month has an entry of its own, so later labels lag behind their places: the
  // thirteenth entry is Month 12.
  EXPECT_EQ(months[2], (MonthStart{"Month 2+", rc_day(2023, 3, 22)}));
  EXPECT_EQ(months[12].label, "Month 12");
  EXPECT_EQ(year_start_day(CalendarSystem::Chinese, 2024), rc_day(2024, 2, 10));
  // Here the month is the place in the year, leap month included: this day begins Month 3, yet the
  // result is 4.
  EXPECT_EQ(date_of_day(CalendarSystem::Chinese, rc_day(2023, 4, 20)), (gregorian::Date{2023, 4, 1}));
  EXPECT_EQ(months_of_year(CalendarSystem::Dangi, rc_day(2024, 3, 5), false).size(), 12u);
}

TEST(RealCalendars, EraNamesOfTypedDates) {
  std::vector<std::string> names;
  for (const auto& e : eras(CalendarSystem::Japanese)) names.push_back(e.name);
  // Each era is listed under its display name first, then under spellings without macrons or in
  // lower case. The newest era leads.
  EXPECT_EQ(names, (std::vector<std::string>{"Reiwa", "reiwa", "Heisei", "heisei", "Shōwa", "showa", "Showa",
                                             "Taishō", "taisho", "Taisho", "Meiji", "meiji"}));
  EXPECT_TRUE(eras(CalendarSystem::Chinese).empty());
  const std::int64_t want = rc_day(1964, 10, 10);
  for (const char* era : {"Shōwa", "showa", "Showa"}) {
    // The era start passed in is 0, so the name alone must lead to the right year: Shōwa 1 is
    // 1926, and 1926 + 38 = 1964.
    EXPECT_EQ(compose(CalendarSystem::Japanese, CalendarEra{era, 0, false}, 39, 10, 10), want) << era;
  }
  // Parts carry the display spelling, whichever spelling was typed.
  EXPECT_EQ(date_parts(CalendarSystem::Japanese, want), (DateParts{"Shōwa", 39, 10, 10}));
  EXPECT_EQ(compose(CalendarSystem::Japanese, std::nullopt, 1964, 10, 10), want);
  // An era belonging to another calendar is refused, not ignored.
  EXPECT_FALSE(compose(CalendarSystem::Persian, CalendarEra{"AH", 0, false}, 1403, 1, 1));
  EXPECT_EQ(calendar::era_display_name("bh"), "BH");
  EXPECT_EQ(calendar::era_display_name("xyz"), "xyz");
  EXPECT_EQ(calendar::fold_macrons("Taishō"), "Taisho");
  // A name without macrons gives nothing, not an unchanged copy.
  EXPECT_FALSE(calendar::fold_macrons("Meiji"));
}

TEST(RealCalendars, RefusalsOfTypedDates) {
  const std::string refused = "that day is not in the calendar";
  // Muharram has 30 days, Safar 29 (tabular): 30 Safar rolls over and is refused.
  EXPECT_TRUE(compose(CalendarSystem::HijriTabular, std::nullopt, 1446, 1, 30));
  EXPECT_EQ(compose(CalendarSystem::HijriTabular, std::nullopt, 1446, 2, 30).error(), refused);
  EXPECT_EQ(compose(CalendarSystem::HijriTabular, std::nullopt, 1446, 1, 31).error(), refused);
  EXPECT_EQ(compose(CalendarSystem::Persian, std::nullopt, 1403, 0, 1).error(), refused);
  EXPECT_EQ(compose(CalendarSystem::Persian, std::nullopt, 1403, 13, 1).error(), refused);
  EXPECT_EQ(compose(CalendarSystem::Hebrew, std::nullopt, 5784, 14, 1).error(), refused);
  // ICU holds its fields in 32-bit integers, whose maximum is 2,147,483,647, so a year of
  // 3,000,000,000 must be refused before it is narrowed.
  EXPECT_EQ(compose(CalendarSystem::Persian, std::nullopt, 3'000'000'000, 1, 1).error(), refused);
  // 256 would turn into 0 if it were cut to eight bits.
  EXPECT_EQ(compose(CalendarSystem::Persian, std::nullopt, 1403, 1, 256).error(), refused);
  EXPECT_FALSE(year_start_day(CalendarSystem::Persian, 3'000'000'000));
  EXPECT_EQ(year_start_day(CalendarSystem::Persian, 1403), rc_day(2024, 3, 20));
}

TEST(RealCalendars, DaysBeyondTheRangeShowTheRangeEnd) {
  for (CalendarSystem s : kAllReal) {
    // Days outside the platform range are clamped to its ends, so a label always comes back,
    // though not that of the day asked for.
    EXPECT_EQ(display(s, -3'650'000'000, Precision::Day, false), display(s, kFirstPlatformDay, Precision::Day, false));
    EXPECT_EQ(display(s, 3'650'000'000, Precision::Day, false), display(s, kLastPlatformDay, Precision::Day, false));
  }
}

TEST(RealCalendars, DatePartsComposeBack) {
  for (CalendarSystem s : kAllReal) {
    // A step of 37 days is longer than a month, so samples move through both the months and the
    // days of the month.
    for (std::int64_t day = rc_day(1800, 1, 1); day < rc_day(2100, 1, 1); day += 37) {
      const auto parts = date_parts(s, day);
      if (!parts) continue;  // a lunisolar leap month
      // The era is rebuilt from its name alone, the same way as for a typed date.
      const std::optional<CalendarEra> era =
          parts->era ? std::optional<CalendarEra>(CalendarEra{*parts->era, 0, false}) : std::nullopt;
      ASSERT_EQ(compose(s, era, parts->year, parts->month, parts->day), day) << static_cast<int>(s) << " " << day;
    }
    for (std::int64_t year : {-5000, 1, 1000, 3000}) {
      const auto start = year_start_day(s, year);
      ASSERT_TRUE(start) << year;
      EXPECT_EQ(date_of_day(s, *start), (gregorian::Date{year, 1, 1})) << static_cast<int>(s);
      // The day before must fall in the previous year, which proves that the start is exact. Year
      // 1 is preceded by year 0 here.
      EXPECT_EQ(date_of_day(s, *start - 1).year, year - 1);
    }
  }
}

// The library's own formatter, on a calendar of its own making, gives the
// same day of month, year and month for every sampled day.
std::string icu_format(icu::SimpleDateFormat& fmt, std::int64_t day) {
  icu::UnicodeString out;
  // ICU counts milliseconds from 1970-01-01, which is day 719,163, so that day becomes 0 and the
  // next 86,400,000.
  fmt.format(static_cast<double>(day - 719'163) * 86'400'000.0, out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

TEST(RealCalendars, AgreeWithTheLibraryFormatter) {
  struct System {
    CalendarSystem system;
    const char* locale;
  };
  const System systems[] = {{CalendarSystem::Japanese, "en@calendar=japanese"},
                            {CalendarSystem::HijriUmmAlQura, "en@calendar=islamic-umalqura"},
                            {CalendarSystem::HijriTabular, "en@calendar=islamic-civil"},
                            {CalendarSystem::Buddhist, "en@calendar=buddhist"},
                            {CalendarSystem::Persian, "en@calendar=persian"},
                            {CalendarSystem::Hebrew, "en@calendar=hebrew"},
                            {CalendarSystem::Chinese, "en@calendar=chinese"}};
  for (const auto& sys : systems) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(icu::UnicodeString("d|y|MM"), icu::Locale(sys.locale), status);
    ASSERT_TRUE(U_SUCCESS(status)) << sys.locale;
    // The instants are midnights in GMT; a zone west of it would print the day before.
    fmt.setTimeZone(*icu::TimeZone::getGMT());
    for (std::int64_t day = rc_day(1900, 1, 1); day < rc_day(2100, 1, 1); day += 29) {
      const PlatformDate d = date_from_day(sys.system, day);
      const std::string text = icu_format(fmt, day);
      const std::string ours = std::to_string(d.day) + "|" + std::to_string(d.era_year) + "|";
      // The trailing bar is part of the comparison, so year 6 can't pass as the start of 64.
      ASSERT_EQ(text.substr(0, ours.size()), ours) << sys.locale << " day " << day << ": " << text;
      // Hebrew and Chinese years can hold leap months, so only day and year are compared for them.
      if (sys.system != CalendarSystem::Hebrew && sys.system != CalendarSystem::Chinese) {
        EXPECT_EQ(std::stoi(text.substr(ours.size(), 2)), static_cast<int>(d.month_code)) << sys.locale << " " << day;
      }
    }
  }
}

}  // namespace
}  // namespace zazuv::realcal
