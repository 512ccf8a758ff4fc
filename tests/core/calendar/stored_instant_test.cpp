/*
 * Pins the text form in which a day and an optional minute are stored, made so that plain byte
 * comparison puts instants in time order. Days up to 0 are written as a count after "0000.", later
 * days as a date, and days from year 10000 on as a count again, after "9999.". The tests check
 * exact texts, then sort a mixed set by text and compare the days and minutes behind it, and then
 * read texts back, where the count forms return less detail than went in.
 */
#include "core/calendar/stored_instant.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/calendar/gregorian.hpp"
#include "core/calendar/stored_date.hpp"

namespace zazuv::calendar {
namespace {

TEST(SortText, EarlyDaysUseTheDayCount) {
  // The count is 10^12 plus the day, padded to 13 digits so that days before 0 sort correctly as
  // text: 1,000,000,000,000 - 365 gives 0999999999635. Minutes since midnight follow in four
  // digits.
  EXPECT_EQ(format_stored_instant({-365, 570, false, Precision::Minute}), "0000.0999999999635.0570");
  EXPECT_EQ(format_stored_instant({0, 570, false, Precision::Hour}), "0000.1000000000000.0570");
  EXPECT_EQ(format_stored_instant({0, std::nullopt, true, Precision::Era}), "0000.1000000000000");
  EXPECT_LT(format_stored_instant({0, 570, false, Precision::Minute}),
            format_stored_instant({1, std::nullopt, false, Precision::Day}));
}

TEST(SortText, LaterDaysDropCircaAndEra) {
  const std::int64_t d1868 = gregorian::day_number(1868, 1, 1);
  EXPECT_EQ(format_stored_instant({d1868, std::nullopt, true, Precision::Era}), "1868");
  // 870 minutes is 14 * 60 + 30. The circa flag leaves no trace in the text.
  EXPECT_EQ(format_stored_instant({738'950, 870, true, Precision::Minute}), "2024-03-05T14:30");
}

// Byte order of sort texts is the order of (day, minute) across year 0.
TEST(SortText, SortsByDayThenMinute) {
  std::vector<DayInstant> instants;
  // The steps of 7 pass from the count form to the date form between day -3 and day 4.
  for (std::int64_t day = -1200; day <= 1200; day += 7) {
    instants.push_back({day, std::nullopt, false, Precision::Day});
    instants.push_back({day, 0, false, Precision::Minute});
    instants.push_back({day, 1439, false, Precision::Minute});
  }
  instants.push_back({-kMaxStoryDay, 5, false, Precision::Minute});
  // Around the five-digit years, and the far end of the range.
  const std::int64_t y10000 = gregorian::day_number(10'000, 1, 1);
  for (std::int64_t day : {y10000 - 800, y10000 - 1, y10000, y10000 + 1, gregorian::day_number(20'000, 3, 1),
                           gregorian::day_number(99'999, 12, 31), gregorian::day_number(100'000, 1, 1), kMaxStoryDay}) {
    instants.push_back({day, std::nullopt, false, Precision::Day});
    instants.push_back({day, 1439, false, Precision::Minute});
    instants.push_back({day, std::nullopt, false, Precision::Year});
  }
  // "9999" and "9999-12" must sort ahead of the texts that start with "9999.", which holds because
  // a shorter prefix comes first and '-' is a lower byte than '.'.
  instants.push_back({gregorian::day_number(9999, 1, 1), std::nullopt, false, Precision::Year});
  instants.push_back({gregorian::day_number(9999, 12, 1), std::nullopt, false, Precision::Month});
  std::vector<std::string> texts;
  for (const auto& i : instants) texts.push_back(format_stored_instant(i));
  std::vector<std::size_t> order(instants.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices instead of the texts, so that each text still leads back to its instant.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return texts[a] < texts[b]; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    const auto& a = instants[order[i - 1]];
    const auto& b = instants[order[i]];
    ASSERT_LE(a.day, b.day) << texts[order[i - 1]] << " " << texts[order[i]];
    if (a.day == b.day) {
      // A day without a time counts as minute 0 here, so it may stand on either side of the same
      // day at midnight.
      ASSERT_LE(a.minutes.value_or(0), b.minutes.value_or(0));
    }
  }
}

TEST(SortText, ReadsBack) {
  EXPECT_EQ(parse_stored_instant(" 0000.0999999999635.0570 "), (DayInstant{-365, 570, false, Precision::Minute}));
  // The count form holds neither circa nor a precision, so without minutes it reads as a plain
  // Day, and with minutes as Minute, even where Era or Hour was written.
  EXPECT_EQ(parse_stored_instant("0000.1000000000000"), (DayInstant{0, std::nullopt, false, Precision::Day}));
  EXPECT_EQ(parse_stored_instant("~1850"), parse_stored_date("~1850").value());
  EXPECT_EQ(parse_stored_instant("0000"), parse_stored_date("0000").value());
  // Day 1 belongs to the date form, so its count is refused. 4294967296 is one more than 32 bits
  // hold, and a count of 5 would name a day nearly 10^12 days before day 0, far outside the story
  // range.
  for (std::string_view bad : {"0000.1000000000001", "0000.", "0000..0570", "0000.1000000000000.", "0000.99x",
                               "0000.1000000000000.4294967296", "0000.99999999999999999999", "0000.0000000000005",
                               "2023-02-29", "nonsense"}) {
    EXPECT_FALSE(parse_stored_instant(bad).has_value()) << bad;
  }
  EXPECT_EQ(parse_stored_instant("0000.1000000000000.4294967295")->minutes, 4'294'967'295u);
}

TEST(SortText, FiveDigitYearsUseTheLateDayCount) {
  const std::int64_t y10000 = gregorian::day_number(10'000, 1, 1);
  // 1 January 10000 is day 3,652,060, added to the same 10^12 as in the early form.
  EXPECT_EQ(format_stored_instant({y10000, std::nullopt, true, Precision::Year}), "9999.1000003652060");
  EXPECT_EQ(format_stored_instant({y10000 - 1, 1439, false, Precision::Minute}), "9999-12-31T23:59");
  EXPECT_EQ(format_stored_instant({kMaxStoryDay, 90, false, Precision::Hour}), "9999.1003650000000.0090");
  EXPECT_EQ(parse_stored_instant("9999.1000003652060"), (DayInstant{y10000, std::nullopt, false, Precision::Day}));
  EXPECT_EQ(parse_stored_instant("9999.1003650000000.0090"), (DayInstant{kMaxStoryDay, 90, false, Precision::Minute}));
  // The late form names only days of year 10000 and later.
  EXPECT_FALSE(parse_stored_instant("9999.1000003652059"));
  // One day past kMaxStoryDay, whose count is 10^12 + 3,650,000,000.
  EXPECT_FALSE(parse_stored_instant("9999.1003650000001"));
  // Canonical texts of such years still read.
  EXPECT_EQ(parse_stored_instant("10000-01-01"), (DayInstant{y10000, std::nullopt, false, Precision::Day}));
}

}  // namespace
}  // namespace zazuv::calendar
