/*
 * Checks the arithmetic of user-defined calendars. A CustomCalendar is a plain description;
 * compile either refuses it with a message or turns it into the compiled form that the date
 * functions take. Days are counted on one line where day 1 is the first day of year 1 for the
 * epoch used here, and years run on through 0 into negatives. Two definitions serve the tests: a
 * plain one without leap days or eras, and one with both. The presets are compiled and checked in
 * the same way.
 */
#include "core/calendar/custom.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/calendar/presets.hpp"

namespace zazuv::custom {
namespace {

// Gives years of 360 days with no leap rule, eras or weekdays. The refusal cases also start from
// it, so it has to compile as it stands.
CustomCalendar cc_thirty_by_twelve() {
  CustomCalendar def;
  for (std::uint32_t m = 1; m <= 12; ++m) calendar::push_default_month(def, m);
  return def;
}

// A refused definition is recorded as a failure with its message, and an empty calendar is
// returned so that the caller still has a value.
CompiledCustomCalendar cc_compiled(const CustomCalendar& def) {
  auto c = compile(def);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return c ? *c : CompiledCustomCalendar{};
}

// Ten months of 30 days and one of 5, a leap day in the last month every
// fourth year; eras After Rising (forward from 1) and Before Rising
// (backward from 0).
CustomCalendar cc_aster_like() {
  CustomCalendar def;
  for (int i = 0; i < 10; ++i) def.months.push_back({"M" + std::to_string(i + 1), 30});
  // The spaces are deliberate: names are trimmed, and the tests expect "Short".
  def.months.push_back({" Short ", 5});
  // The month index counts from 0, so 10 is the eleventh month. A common year has 10 * 30 + 5 =
  // 305 days and a leap year 306.
  def.leap = LeapRule{4, 10, 1};
  // The blank third era and the blank second weekday must both be dropped when compiling.
  def.eras = {{"After Rising", "AR", 1, false}, {"Before Rising", "BR", 0, true}, {"  ", "XX", 7, false}};
  def.weekdays = {"One", " ", "Two", "Three"};
  return def;
}

TEST(CustomCalendar, PlainMonthsAroundTheEpoch) {
  const auto cal = cc_compiled(cc_thirty_by_twelve());
  EXPECT_EQ(date_of_day(cal, 1), (gregorian::Date{1, 1, 1}));
  // 360 days after day 1 comes day 361, the start of year 2. Day 0 is the day before the epoch and
  // so the last day of year 0.
  EXPECT_EQ(date_of_day(cal, 361), (gregorian::Date{2, 1, 1}));
  EXPECT_EQ(date_of_day(cal, 0), (gregorian::Date{0, 12, 30}));
  // A day far before the epoch must give the same year by both routes.
  EXPECT_EQ(date_of_day(cal, -3'650'000'000).year, year_of_day(cal, -3'650'000'000));
  EXPECT_DOUBLE_EQ(mean_year_days(cal), 360.0);
}

TEST(CustomCalendar, LeapRuleAndEras) {
  const auto cal = cc_compiled(cc_aster_like());
  // Year 2 starts at 1 + 305 = 306. Year 5 starts at 1 + 3 * 305 + 306 = 1222, since year 4 holds
  // the leap day.
  EXPECT_EQ(year_start_day(cal, 2), 306);
  EXPECT_EQ(year_start_day(cal, 5), 1222);
  EXPECT_TRUE(is_leap_year(cal, 4));
  // Year 0 is a multiple of 4 and so a leap year, which is why day 0 falls on the 6th of the short
  // month and not on the 5th.
  EXPECT_TRUE(is_leap_year(cal, 0));
  EXPECT_FALSE(is_leap_year(cal, 3));
  EXPECT_EQ(date_of_day(cal, 0), (gregorian::Date{0, 11, 6}));
  EXPECT_EQ(month_lengths(cal, 4).back(), 6u);

  EXPECT_EQ(display(cal, 1, Precision::Year), "1 AR");
  // A backward era counts start - year + 1: with start 0, year 0 is 1 BR and year -1 is 2 BR. The
  // compose call below undoes this and turns 2 BR into year -1 again.
  EXPECT_EQ(display(cal, 0, Precision::Month), "Short 1 BR");
  EXPECT_EQ(display(cal, year_start_day(cal, -1), Precision::Day), "1 M1 2 BR");
  EXPECT_EQ(compose(cal, CalendarEra{"BR", 0, true}, 2, 1, 1), year_start_day(cal, -1));
  EXPECT_EQ(compose(cal, std::nullopt, 2, 1, 1), year_start_day(cal, 2));  // counted in AR
  // The parts carry the era's full name, where display uses its abbreviation.
  EXPECT_EQ(date_parts(cal, 0), (DateParts{"Before Rising", 1, 11, 6}));
  // The blank-named era is dropped even though it has an abbreviation.
  EXPECT_EQ(era_names(cal), (std::vector<std::string>{"Before Rising", "After Rising"}));
  EXPECT_EQ(eras(cal).size(), 4u);

  // With the blank name gone the week has three days, so day 4 is "One" again and day 0 wraps back
  // to "Three".
  EXPECT_EQ(weekday(cal, 1), "One");
  EXPECT_EQ(weekday(cal, 0), "Three");
  EXPECT_EQ(weekday(cal, 4), "One");
  EXPECT_EQ(day_month_label(cal, 1), "1 M1");
  const auto months = months_of_year(cal, 1);
  ASSERT_EQ(months.size(), 11u);
  // Ten months of 30 days come first, so the last one starts on day 301.
  EXPECT_EQ(months[10], (MonthStart{"Short", 301}));
}

TEST(CustomCalendar, ComposeRefusals) {
  const auto cal = cc_compiled(cc_aster_like());
  EXPECT_EQ(compose(cal, std::nullopt, 3'650'000'001, 1, 1).error(), "that date is too far away");
  // The same day and month is refused in year 3 and accepted in year 4, because the short month
  // has its sixth day in leap years alone.
  EXPECT_EQ(compose(cal, std::nullopt, 3, 11, 6).error(), "that day is not in the calendar");
  EXPECT_TRUE(compose(cal, std::nullopt, 4, 11, 6));
  EXPECT_EQ(compose(cal, std::nullopt, 4, 12, 1).error(), "that day is not in the calendar");
  EXPECT_EQ(compose(cal, std::nullopt, 4, 1, 0).error(), "that day is not in the calendar");
  // A forward era adds the year to its start, and -5 from the lowest 64-bit value would overflow;
  // the call has to answer with an error instead.
  EXPECT_EQ(compose(cal, CalendarEra{"x", INT64_MIN, false}, -5, 1, 1).error(), "that date is too far away");
}

TEST(CustomCalendar, CompileRefusals) {
  // One change that spoils an otherwise valid calendar, and the message it must lead to.
  struct Case {
    std::function<void(CustomCalendar&)> change;
    std::string message;
  };
  // Most number cases sit just outside a limit, such as 0 and 401 days. Leap month 12 is one past
  // the end, as the twelve months have indexes 0 to 11.
  const Case cases[] = {
      {[](CustomCalendar& c) { c.months.assign(41, {"m", 1}); }, "a custom calendar needs 1 to 40 months"},
      {[](CustomCalendar& c) { c.months.clear(); }, "a custom calendar needs 1 to 40 months"},
      {[](CustomCalendar& c) { c.months[3].name = " \t"; }, "a month needs a name"},
      {[](CustomCalendar& c) { c.months[0].days = 0; }, "a month has 1 to 400 days"},
      {[](CustomCalendar& c) { c.months[0].days = 401; }, "a month has 1 to 400 days"},
      {[](CustomCalendar& c) { c.leap = LeapRule{0, 0, 1}; }, "a leap rule repeats every 1 to 10,000 years"},
      {[](CustomCalendar& c) { c.leap = LeapRule{10'001, 0, 1}; }, "a leap rule repeats every 1 to 10,000 years"},
      {[](CustomCalendar& c) { c.leap = LeapRule{4, 12, 1}; }, "the leap month is not in the calendar"},
      {[](CustomCalendar& c) { c.leap = LeapRule{4, 0, 0}; }, "a leap adds 1 to 400 days"},
      {[](CustomCalendar& c) { c.hours_per_day = 0; }, "a day has 1 to 99 hours"},
      {[](CustomCalendar& c) { c.hours_per_day = 100; }, "a day has 1 to 99 hours"},
      {[](CustomCalendar& c) { c.epoch = "year one"; }, "not a canonical date: year one"},
      {[](CustomCalendar& c) { c.eras = {{"Far", "", 3'650'000'001, false}}; }, "an era starts too far away"},
  };
  for (const auto& c : cases) {
    // A fresh definition for each case keeps one change from leaking into the next.
    CustomCalendar def = cc_thirty_by_twelve();
    c.change(def);
    const auto r = compile(def);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(CustomCalendar, Presets) {
  const auto all = calendar::presets();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& p : all) EXPECT_TRUE(compile(p).has_value()) << p.name;
  EXPECT_EQ(all[0].name, "12 × 30 days");
  EXPECT_EQ(all[0].months[11], (CustomMonth{"Month 12", 30}));

  const auto earth = cc_compiled(all[1]);
  // Year 5 is included because it is the first to start after a leap day: both calendars put it at
  // 1 + 3 * 365 + 366 = 1462.
  for (std::int64_t y = 1; y <= 5; ++y) EXPECT_EQ(year_start_day(earth, y), gregorian::day_number(y, 1, 1)) << y;
  // The rule here is simply every fourth year, so year 100 is a leap year although it is none in
  // the Gregorian calendar. The two part from there on.
  EXPECT_TRUE(is_leap_year(earth, 100));
  EXPECT_EQ(month_lengths(earth, 100)[1], 29u);

  const auto aster = cc_compiled(all[2]);
  EXPECT_EQ(display(aster, 1, Precision::Day), "1 Frostmoon 1 AR");
  EXPECT_EQ(weekday(aster, 1), "Moonday");
  EXPECT_EQ(display(aster, 0, Precision::Year), "1 BR");

  // Pins the whole text of the presets, so a changed name, length, order or default shows up here
  // and the expected string must be changed along with it.
  EXPECT_EQ(json::to_json(all),
            R"([{"name":"12 × 30 days","epoch":"0001-01-01","months":[)"
            R"({"name":"Month 1","days":30},{"name":"Month 2","days":30},{"name":"Month 3","days":30},)"
            R"({"name":"Month 4","days":30},{"name":"Month 5","days":30},{"name":"Month 6","days":30},)"
            R"({"name":"Month 7","days":30},{"name":"Month 8","days":30},{"name":"Month 9","days":30},)"
            R"({"name":"Month 10","days":30},{"name":"Month 11","days":30},{"name":"Month 12","days":30}],)"
            R"("eras":[],"leap":null,"weekdays":[],"hours_per_day":24},)"
            R"({"name":"Renamed Earth","epoch":"0001-01-01","months":[)"
            R"({"name":"Deepwinter","days":31},{"name":"Thaw","days":28},{"name":"Seedtime","days":31},)"
            R"({"name":"Rains","days":30},{"name":"Bloom","days":31},{"name":"Highsun","days":30},)"
            R"({"name":"Harvest","days":31},{"name":"Embers","days":31},{"name":"Fallow","days":30},)"
            R"({"name":"Mist","days":31},{"name":"Frost","days":30},{"name":"Longnight","days":31}],)"
            R"("eras":[{"name":"Common Reckoning","abbr":"CR","start_year":1,"negative":false}],)"
            R"("leap":{"every_n_years":4,"month_index":1,"extra_days":1},"weekdays":[],"hours_per_day":24},)"
            R"({"name":"Reckoning of Aster","epoch":"0001-01-01","months":[)"
            R"({"name":"Frostmoon","days":30},{"name":"Thawmoon","days":30},{"name":"Seedmoon","days":30},)"
            R"({"name":"Bloommoon","days":30},{"name":"Sunmoon","days":30},{"name":"Harvestmoon","days":30},)"
            R"({"name":"Embermoon","days":30},{"name":"Starmoon","days":30},{"name":"Lanternmoon","days":30},)"
            R"({"name":"Deepmoon","days":30},{"name":"Hollowtide","days":5}],)"
            R"("eras":[{"name":"Before Rising","abbr":"BR","start_year":0,"negative":true},)"
            R"({"name":"After Rising","abbr":"AR","start_year":1,"negative":false}],)"
            R"("leap":{"every_n_years":4,"month_index":10,"extra_days":1},)"
            R"("weekdays":["Moonday","Emberday","Tideday","Starday","Restday"],"hours_per_day":24}])");
}

}  // namespace
}  // namespace zazuv::custom
