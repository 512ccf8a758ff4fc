/*
 * Checks how the calendar records are read from JSON and written back: which keys may be missing,
 * which spellings and numbers are refused, and in what order the fields come out. Nearly every
 * case goes through read_text, which parses the text and reads one record type from it, or through
 * read_error, which expects that reading to fail and returns the message. No calendar arithmetic
 * happens here.
 */
#include "core/calendar/calendar_records.hpp"

#include <gtest/gtest.h>

namespace zazuv {
namespace {

// The text has to be well-formed JSON, so that an error in the result comes from reading the
// record and not from parsing.
template <class T>
json::ReadResult<T> read_text(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return json::read<T>(*v);
}

// Returns an empty string after recording a failure when the read succeeds, so the caller's
// comparison fails too and error() is not touched.
template <class T>
std::string read_error(std::string_view text) {
  auto r = read_text<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().message;
}

TEST(CalendarRecords, ConfigDefaults) {
  auto empty = read_text<CalendarConfig>("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, CalendarConfig{});
  auto relative = read_text<CalendarConfig>(R"({"system":"relative"})");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->system, CalendarSystem::Relative);
  EXPECT_FALSE(relative->anchor);
  EXPECT_FALSE(relative->custom);
  // An array fills the fields in order and may stop early: here just the system is given, and the
  // others keep their defaults.
  auto array = read_text<CalendarConfig>(R"(["hijri-tabular"])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->system, CalendarSystem::HijriTabular);
  // Unset members are written as null and not left out.
  EXPECT_EQ(json::to_json(CalendarConfig{}), R"({"system":"gregorian","anchor":null,"custom":null})");
}

TEST(CalendarRecords, SystemSpellingsAreExact) {
  // A different letter case and an underscore for a hyphen are both refused. The message must also
  // list the known spellings, which the second check samples with one of them.
  for (std::string_view text : {R"({"system":"Gregorian"})", R"({"system":"hijri_tabular"})",
                                R"({"system":"julian"})"}) {
    const std::string message = read_error<CalendarConfig>(text);
    EXPECT_NE(message.find("unknown variant"), std::string::npos) << message;
    EXPECT_NE(message.find("hijri-umm-al-qura"), std::string::npos) << message;
  }
  // A repeated key is refused even when both values agree.
  EXPECT_NE(read_error<CalendarConfig>(R"({"system":"custom","system":"custom"})").find("duplicate field `system`"),
            std::string::npos);
}

TEST(CalendarRecords, CustomCalendarDefaultsAndRequiredKeys) {
  // Of the calendar's keys "months" alone is required, and the unknown "colour" is passed over.
  auto c = read_text<CustomCalendar>(R"({"months":[{"name":"Frost","days":30,"colour":"blue"}]})");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->name, "");
  EXPECT_EQ(c->epoch, "0001-01-01");
  EXPECT_EQ(c->months, (std::vector<CustomMonth>{{"Frost", 30}}));
  EXPECT_TRUE(c->eras.empty());
  EXPECT_FALSE(c->leap);
  EXPECT_TRUE(c->weekdays.empty());
  EXPECT_EQ(c->hours_per_day, 24u);
  EXPECT_EQ(read_error<CustomCalendar>(R"({"name":"x"})"), "missing field `months`");
  EXPECT_EQ(read_error<CustomMonth>(R"({"name":"x"})"), "missing field `days`");
  EXPECT_EQ(read_error<CustomEra>(R"({"name":"x"})"), "missing field `start_year`");
  EXPECT_EQ(read_error<LeapRule>(R"({"every_n_years":4,"month_index":1})"), "missing field `extra_days`");
  // An era needs a name and a start year, which may be negative; the abbreviation falls back to
  // empty and the direction to forward.
  auto era = read_text<CustomEra>(R"({"name":"After Rising","start_year":-3})");
  ASSERT_TRUE(era.has_value());
  EXPECT_EQ(*era, (CustomEra{"After Rising", "", -3, false}));
  auto no_leap = read_text<CustomCalendar>(R"({"months":[["A",1]],"leap":null})");
  ASSERT_TRUE(no_leap.has_value());
  EXPECT_FALSE(no_leap->leap);
  // Whole-number fields are not rounded or clamped: 1.5 hours and -1 days are both errors.
  EXPECT_FALSE(read_text<CustomCalendar>(R"({"months":[["A",1]],"hours_per_day":1.5})").has_value());
  EXPECT_FALSE(read_text<CustomMonth>(R"({"name":"A","days":-1})").has_value());
  EXPECT_NE(read_error<CustomMonth>(R"(["A"])").find("struct CustomMonth with 2 elements"), std::string::npos);
}

TEST(CalendarRecords, WritesInFieldOrder) {
  // Each optional part is filled in, so the expected text covers the nested records as well and
  // the read back at the end compares all of them.
  CustomCalendar c;
  c.name = "Rising";
  c.months = {{"Frost", 30}};
  c.eras = {{"After Rising", "AR", 1, false}};
  c.leap = LeapRule{4, 0, 1};
  c.weekdays = {"One"};
  CalendarConfig config{CalendarSystem::Custom, std::nullopt, c};
  const std::string text = json::to_json(config);
  EXPECT_EQ(text,
            R"({"system":"custom","anchor":null,"custom":{"name":"Rising","epoch":"0001-01-01",)"
            R"("months":[{"name":"Frost","days":30}],"eras":[{"name":"After Rising","abbr":"AR",)"
            R"("start_year":1,"negative":false}],"leap":{"every_n_years":4,"month_index":0,"extra_days":1},)"
            R"("weekdays":["One"],"hours_per_day":24}})");
  auto back = read_text<CalendarConfig>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, config);
}

TEST(CalendarRecords, InstantPartsAndInput) {
  // The initializer gives circa before precision, while the JSON has precision first; mind this
  // when adding a field.
  EXPECT_EQ(json::to_json(DayInstant{738'950, std::nullopt, false, Precision::Day}),
            R"({"day":738950,"minute":null,"precision":"day","circa":false})");
  EXPECT_EQ(json::to_json(DayInstant{-5, 570, true, Precision::Minute}),
            R"({"day":-5,"minute":570,"precision":"minute","circa":true})");
  EXPECT_EQ(json::to_json(DateParts{std::nullopt, 2024, 3, 5}), R"({"era":null,"year":2024,"month":3,"day":5})");
  auto input = read_text<DateInput>(R"({"year":-44})");
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(*input, (DateInput{std::nullopt, -44, std::nullopt, std::nullopt, std::nullopt, false}));
  // The array order is era, year, month, day, minute, circa. In the object form above, the year by
  // itself is enough.
  auto full = read_text<DateInput>(R"(["BCE", 44, 3, 15, 660, true])");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (DateInput{"BCE", 44, 3u, 15u, 660u, true}));
  EXPECT_EQ(read_error<DateInput>(R"({"month":3})"), "missing field `year`");
}

}  // namespace
}  // namespace zazuv
