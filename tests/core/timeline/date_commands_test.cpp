/*
 * Exercises parsing, composing and formatting of story dates against a project on disk, and checks
 * the exact texts and errors that come back. Calendars reach the code by way of zazuv.yaml, so a
 * test that needs another one appends to that file and reopens the project through the fixture.
 * The display language is state kept in the store, and the formatting test relies on the order in
 * which it is set.
 */
#include "core/timeline/date_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/project/doc_fixture.hpp"

namespace zazuv::timeline {
namespace {

class DateCommands : public testing::DocProject {
 protected:
  void SetUp() override { open_with({}); }
  void with_calendars(std::string_view yaml_lines) {
    {
      // The inner scope closes the stream, which flushes the appended lines before the project is
      // opened again and reads them.
      std::ofstream out(root() / "zazuv.yaml", std::ios::app);
      out << yaml_lines;
    }
    open_with({});
  }
};

TEST_F(DateCommands, ParseDescribesTheDateInBothCalendars) {
  with_calendars("secondary_calendar:\n  system: persian\n");
  const auto parsed = parse_when_text(*handle, "20 March 2024 14:30");
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Days count from 1 for 0001-01-01, so 20 March 2024 is 738965; the minute is 14 * 60 + 30 =
  // 870.
  EXPECT_EQ(json::to_json(*parsed),
            R"({"when":"2024-03-20T14:30","start":{"day":738965,"minute":870,"precision":"minute","circa":false},)"
            R"("display":"20 Mar 2024, 14:30","display_long":"Wed, 20 Mar 2024, 14:30",)"
            R"("secondary":"1 Farvardin 1403 AP, 14:30","sort_key":"2024-03-20T14:30"})");
  const auto bad = parse_when_text(*handle, "5 Ma 1850");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid request: date: unrecognised word: ma");
}

TEST_F(DateCommands, StoredTextReadsInACustomCalendar) {
  with_calendars(
      "calendar:\n  system: custom\n  custom:\n    months: [{name: Thaw, days: 30}, {name: Frost, days: 30}]\n");
  const auto stored = parse_when_text(*handle, "1850-03-05");
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->when, "1850-03-05");
  const auto typed = parse_when_text(*handle, "3 Frost 2");
  ASSERT_TRUE(typed) << typed.error().message();
  // A year here has 60 days: day 1, plus 60 for year 1, plus 30 for Thaw, plus 2 to reach the
  // third of Frost gives 93.
  EXPECT_EQ(typed->start.day, 1 + 60 + 30 + 2);
  EXPECT_EQ(typed->display, "3 Frost 2");
  EXPECT_FALSE(typed->secondary);
}

TEST_F(DateCommands, ComposeRefusesWithTheCalendarsReason) {
  const auto leap = compose_when(*handle, {std::nullopt, 2023, 2, 29, std::nullopt, false});
  ASSERT_FALSE(leap);
  EXPECT_EQ(leap.error(), CoreError::Invalid("date: that day is not in the calendar"));
  const auto time = compose_when(*handle, {std::nullopt, 2024, 3, std::nullopt, 600, false});
  EXPECT_EQ(time.error(), CoreError::Invalid("date: a time needs a full date"));
  const auto ok = compose_when(*handle, {"BC", 44, 3, 15, std::nullopt, true});
  ASSERT_TRUE(ok);
  // Year 44 BC is stored as -0043 because year 0 stands for 1 BC. The sort key's digits are
  // 1000000000000 plus the day number, here -15997, so an earlier day gives a smaller text.
  EXPECT_EQ(ok->when, "~-0043-03-15");
  EXPECT_EQ(ok->display, "c. 15 Mar 44 BCE");
  EXPECT_EQ(ok->sort_key, "0000.0999999984003");
}

TEST_F(DateCommands, FormatUsesTheGivenCalendarAndTheRememberedLanguage) {
  const CalendarConfig persian{CalendarSystem::Persian, std::nullopt, std::nullopt};
  const auto texts = format_whens(*handle, persian, {"2024-03-20", "3 Frost 2", "1850-07"});
  ASSERT_TRUE(texts);
  // The unreadable middle text yields an empty string, which keeps the answers in step with the
  // inputs. July 1850 stays month-precise and takes Tir, the month in which 1 July falls.
  EXPECT_EQ(*texts, (std::vector<std::string>{"1 Farvardin 1403 AP", "", "Tir 1229 AP"}));
  EXPECT_EQ(format_whens(*handle, persian, {})->size(), 0u);
  // The calendar is checked even when there are no texts to format.
  const auto refused = format_whens(*handle, {CalendarSystem::Custom, std::nullopt, std::nullopt}, {});
  EXPECT_EQ(refused.error(), CoreError::Invalid("calendar: a custom calendar needs its months"));

  // A blank language is not remembered, and further down a missing one leaves the remembered
  // language as it was.
  remember_lang(*handle, std::string("  "));
  EXPECT_FALSE(store().timeline_lang);
  remember_lang(*handle, std::string(" id-ID "));
  EXPECT_EQ(store().timeline_lang, "id-ID");
  const CalendarConfig greg{};
  EXPECT_EQ(*format_whens(*handle, greg, {"2024-08-05"}), std::vector<std::string>{"5 Agu 2024"});
  remember_lang(*handle, std::nullopt);
  EXPECT_EQ(store().timeline_lang, "id-ID");
}

}  // namespace
}  // namespace zazuv::timeline
