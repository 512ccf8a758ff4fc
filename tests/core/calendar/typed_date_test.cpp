/*
 * Checks how dates typed by hand become a day with a precision, an optional minute and a circa
 * flag, or else an error with an exact message. Most tests hand a calendar and a table of texts to
 * td_check, which parses each text and compares either the instant or the error. The calendar
 * decides which month, era and day words are known, and the read mode decides whether an unknown
 * word is an error or is skipped. The last tests cover the steps around the parser: folding of
 * names, choosing between the two date keys of a scene, and the range check.
 */
#include "core/calendar/typed_date.hpp"

#include <gtest/gtest.h>

#include "core/calendar/gregorian.hpp"
#include "core/calendar/presets.hpp"

namespace zazuv::calendar {
namespace {

// Expected days are given as Gregorian dates even for other calendars, since an instant holds only
// a day number. For a coarse precision, pass the first day of the year or month.
DayInstant td_at(std::int64_t y, std::uint32_t m, std::uint32_t d, Precision p, bool circa = false,
                 std::optional<std::uint32_t> minutes = std::nullopt) {
  return DayInstant{gregorian::day_number(y, m, d), minutes, circa, p};
}

// Day 1 of this calendar is the anchor itself, 5 March 2024. The result is dereferenced unchecked,
// so the anchor must stay a canonical date.
WorkingCalendar td_relative() {
  return *from_config({CalendarSystem::Relative, std::string("2024-03-05"), std::nullopt}, false);
}

struct TypedCase {
  std::string text;
  // Empty when the text must be refused; only then is error compared.
  std::optional<DayInstant> want;
  std::string error;
};

// A failed ASSERT leaves this function, so the remaining cases of that table are not run, while
// the calling test goes on.
void td_check(const WorkingCalendar& cal, const std::vector<TypedCase>& cases, ReadMode mode = ReadMode::Strict) {
  for (const auto& c : cases) {
    const auto got = parse_typed_date(cal, c.text, mode);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.error) << c.text;
    }
  }
}

TEST(TypedDates, GregorianEnglish) {
  const auto year = Precision::Year;
  const auto day = Precision::Day;
  // Years with BC or BCE become 1 - N, so 1200 BC is year -1199, but a bare -500 is taken as year
  // -500 itself. With the month between the two numbers the order counts: "5 March 1850" reads and
  // "1850 March 5" does not, while both "1850 5 March" and "5 1850 March" do. Circa words may be
  // repeated but not glued to the year. "Ma" could begin March or May and is taken as neither. A
  // time needs a day, month and year, and 24:00 is already too late.
  td_check(gregorian_calendar(false), {
      {"2024-03-05", td_at(2024, 3, 5, day), ""},
      {"  ~ era: 1868 ", td_at(1868, 1, 1, Precision::Era, true), ""},
      {"c.1850", td_at(1850, 1, 1, year, true), ""},
      {"ca 1850", td_at(1850, 1, 1, year, true), ""},
      {"sekitar 1850", td_at(1850, 1, 1, year, true), ""},
      {"kira-kira 1850", td_at(1850, 1, 1, year, true), ""},
      {"around around 1850", td_at(1850, 1, 1, year, true), ""},
      {"c 1850", td_at(1850, 1, 1, year, true), ""},
      {"circa ~1850-07", td_at(1850, 7, 1, Precision::Month, true), ""},
      {"circa1850", std::nullopt, "unrecognised word: circa1850"},
      {"5 March 1850", td_at(1850, 3, 5, day), ""},
      {"March 5, 1850", td_at(1850, 3, 5, day), ""},
      {"5 mar. 1850", td_at(1850, 3, 5, day), ""},
      {"5 Ma 1850", std::nullopt, "unrecognised word: ma"},
      {"1850 March 5", std::nullopt, "that day is not in the calendar"},
      {"1850 5 March", td_at(1850, 3, 5, day), ""},
      {"5 1850 March", td_at(1850, 3, 5, day), ""},
      {"March 1850", td_at(1850, 3, 1, Precision::Month), ""},
      {"5 Sept 1850", td_at(1850, 9, 5, day), ""},
      {"5 Agustus 1850", td_at(1850, 8, 5, day), ""},
      {"era 1868", td_at(1868, 1, 1, Precision::Era), ""},
      {"14:30 5 March 1850", td_at(1850, 3, 5, Precision::Minute, false, 870), ""},
      {"5 March 1850 24:00", std::nullopt, "that time is past the end of the day"},
      {"March 1850 14:30", std::nullopt, "a time needs a full date"},
      {"1850 14:30", std::nullopt, "a time needs a full date"},
      {"5 March 1850 13:75", std::nullopt, "bad time"},
      {"5 March 1850 -3:10", std::nullopt, "bad time"},
      {"5 March 1850 99999999999:10", std::nullopt, "bad time"},
      {"-500", td_at(-500, 1, 1, year), ""},
      {"1200 BC", td_at(-1199, 1, 1, year), ""},
      {"44 bce", td_at(-43, 1, 1, year), ""},
      {"2024/03/05", std::nullopt, "could not read that date"},
      {"March", std::nullopt, "could not read that date"},
      {"99999999999999999999 March", std::nullopt, "that number is too large"},
      {"Day 3", std::nullopt, "Day N needs the Relative calendar"},
      {"   ", std::nullopt, "empty date"},
      {"30 February 2024", std::nullopt, "that day is not in the calendar"},
      {"5 March 99999999", std::nullopt, "that date is too far away"},
  });
}

TEST(TypedDates, LenientModeIgnoresUnknownWords) {
  // Dropping "Ma" leaves 5 and 1850 with no month, so the text still fails, but with the general
  // message instead of one that names the word.
  td_check(gregorian_calendar(false),
           {
               {"5 Ma 1850", std::nullopt, "could not read that date"},
               {"early 5 March 1850 (draft)", td_at(1850, 3, 5, Precision::Day), ""},
           },
           ReadMode::Lenient);
}

TEST(TypedDates, RelativeCalendar) {
  const auto cal = td_relative();
  // Day N is the anchor plus N - 1: Day 3 is 7 March, Day 0 is 4 March and Day -1 is 3 March, so
  // zero is counted like any other number. The largest 64-bit number must end in the range error
  // and not wrap around. Day 3650000000 fails because the anchor's own 738,950 days push it past
  // the limit.
  td_check(cal, {
      {"Day 3", td_at(2024, 3, 7, Precision::Day), ""},
      {"hari 1", td_at(2024, 3, 5, Precision::Day), ""},
      {"Day 3 14:00", td_at(2024, 3, 7, Precision::Minute, false, 840), ""},
      {"Day -1", td_at(2024, 3, 3, Precision::Day), ""},
      {"c. Day 0", td_at(2024, 3, 4, Precision::Day, true), ""},
      {"3 March", std::nullopt, "a relative calendar counts days only"},
      {"Day 3 AD", std::nullopt, "a relative calendar counts days only"},
      {"Day 3 4", std::nullopt, "write a day number, like Day 3"},
      {"Day 9223372036854775807", std::nullopt, "that date is too far away"},
      {"Day 3650000000", std::nullopt, "that date is too far away"},
  });
}

TEST(TypedDates, NamesOfOtherCalendars) {
  const auto japanese = *from_config({CalendarSystem::Japanese, {}, {}}, false);
  // Year 1 of an era is its first calendar year, so Showa 39 is 1926 + 38 = 1964. A year alone
  // gives 1 January, even for Reiwa 1, which began in May 2019. The macron in the era name is
  // optional.
  td_check(japanese, {
      {"10 October Showa 39", td_at(1964, 10, 10, Precision::Day), ""},
      {"10 Oct shōwa 39", td_at(1964, 10, 10, Precision::Day), ""},
      {"Reiwa 6", td_at(2024, 1, 1, Precision::Year), ""},
      {"Reiwa 1", td_at(2019, 1, 1, Precision::Year), ""},
  });
  // Presets are picked by position, so reordering them breaks the names used below.
  const auto aster = *from_config({CalendarSystem::Custom, {}, presets()[2]}, false);
  // The second sum comes to day -310: an era that counts backwards leads to days below 1.
  td_check(aster, {
      {"1 Frostmoon 1 AR", DayInstant{1, {}, false, Precision::Day}, ""},
      {"1 Hollow 2 Before Rising", DayInstant{-305 - 305 + 300 + 1 - 1, {}, false, Precision::Day}, ""},
  });
  const auto hebrew = *from_config({CalendarSystem::Hebrew, {}, {}}, false);
  // 5784 is a leap year with two months of Adar. Plain Adar means the second one, which starts on
  // 11 March 2024, after the 30 days of Adar I.
  td_check(hebrew, {
      {"25 Adar I 5784", td_at(2024, 3, 5, Precision::Day), ""},
      {"1 Adar 5784", td_at(2024, 3, 11, Precision::Day), ""},
  });
}

// Each calendar reads with its own names, whichever calendars were read
// with before it and however many: two custom calendars, the same one in
// English and in Indonesian, and more calendars than are kept at once.
TEST(TypedDates, EachCalendarKeepsItsOwnNamesWhenReadInTurn) {
  const auto earth = *from_config({CalendarSystem::Custom, {}, presets()[1]}, false);
  const auto aster = *from_config({CalendarSystem::Custom, {}, presets()[2]}, false);
  const auto japanese = *from_config({CalendarSystem::Japanese, {}, {}}, false);
  const auto hebrew = *from_config({CalendarSystem::Hebrew, {}, {}}, false);
  // The first turn meets each calendar fresh; the later turns come back to it after all the others
  // have been read.
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_TRUE(parse_typed_date(earth, "1 Deepwinter 1 CR", ReadMode::Strict));
    // The era belongs to this calendar, so only the month name, known from the one read just
    // before, can make it fail.
    EXPECT_FALSE(parse_typed_date(aster, "1 Deepwinter 1 AR", ReadMode::Strict));
    EXPECT_TRUE(parse_typed_date(aster, "1 Thawmoon 1 AR", ReadMode::Strict));
    EXPECT_FALSE(parse_typed_date(earth, "1 Thawmoon 1 CR", ReadMode::Strict));
    EXPECT_TRUE(parse_typed_date(gregorian_calendar(true), "5 Maret 2024", ReadMode::Strict));
    EXPECT_TRUE(parse_typed_date(gregorian_calendar(false), "5 March 2024", ReadMode::Strict));
    EXPECT_TRUE(parse_typed_date(japanese, "Reiwa 6", ReadMode::Strict));
    EXPECT_TRUE(parse_typed_date(hebrew, "1 Adar 5784", ReadMode::Strict));
    // The Hebrew month was accepted one line earlier and must not carry over to the Gregorian
    // names.
    EXPECT_FALSE(parse_typed_date(gregorian_calendar(false), "1 Adar 5784", ReadMode::Strict));
  }
}

TEST(TypedDates, NamesAreFolded) {
  EXPECT_EQ(normalize_name("Shōwa"), "showa");
  EXPECT_EQ(normalize_name("SHŌWA"), "showa");
  // Apostrophes vanish without leaving a gap, while hyphens and spaces stay. The Hawaiian letter
  // in the next case is dropped in the same way.
  EXPECT_EQ(normalize_name("Dhu al-Qa'dah"), "dhu al-qadah");
  EXPECT_EQ(normalize_name("Hawaiʻi"), "hawaii");
  EXPECT_EQ(normalize_name("O'Clock MARCH"), "oclock march");
}

TEST(TypedDates, StoryKeysOfAScene) {
  EXPECT_EQ(instant_from_story_keys("2024-03-05T14:30 (after the storm)", std::nullopt),
            td_at(2024, 3, 5, Precision::Minute, false, 870));
  // A date cut off after the month still counts, with the precision of what is left.
  EXPECT_EQ(instant_from_story_keys("2024-03-", std::nullopt), td_at(2024, 3, 1, Precision::Month));
  EXPECT_EQ(instant_from_story_keys("0000.1000000000000", std::nullopt), (DayInstant{0, {}, false, Precision::Day}));
  // A blank first key is treated as missing, so the second one is read.
  EXPECT_EQ(instant_from_story_keys(" ", "~1850"), td_at(1850, 1, 1, Precision::Year, true));
  // The second key tolerates extra words, as Lenient mode does.
  EXPECT_EQ(instant_from_story_keys(std::nullopt, "5 Mar 1850, evening"), td_at(1850, 3, 5, Precision::Day));
  EXPECT_FALSE(instant_from_story_keys(std::nullopt, "someday"));
  EXPECT_FALSE(instant_from_story_keys(std::nullopt, std::nullopt));
}

TEST(TypedDates, FinishInstantKeepsTheStoryRange) {
  EXPECT_TRUE(finish_instant(3'650'000'000, std::nullopt, Precision::Day, false));
  // The limit itself is allowed, as the line above shows for the positive end; one day beyond it
  // is not.
  EXPECT_EQ(finish_instant(-3'650'000'001, std::nullopt, Precision::Day, false).error(), "that date is too far away");
}

}  // namespace
}  // namespace zazuv::calendar
