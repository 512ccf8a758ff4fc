/*
 * Changes a project's calendars by editing zazuv.yaml and checks the exact text left behind as
 * well as the returned snapshot. The first two tests cover the block alone: write_block turns a
 * setting into YAML, and parsing it back must give the stored form. The others write a project
 * file, open it and call set_calendars, which must leave the user's keys, comments and line
 * endings outside the edit as they were. Settings that are refused or change nothing must not
 * write.
 */
#include "core/timeline/calendar_settings.hpp"

#include <gtest/gtest.h>

#include "base/yaml/reader.hpp"
#include "core/calendar/calendar_block.hpp"
#include "core/calendar/presets.hpp"
#include "timeline_fixture.hpp"

namespace zazuv::timeline {
namespace {

constexpr std::string_view kHead = "format: 1\nid: abcdefgh\ntitle: Book\nlang: en\n";

// Everything but the months stays at its default, which is why the expected blocks show epoch
// 0001-01-01 and 24 hours per day.
CalendarConfig custom(std::vector<CustomMonth> months) {
  CalendarConfig c;
  c.system = CalendarSystem::Custom;
  c.custom = CustomCalendar{};
  c.custom->months = std::move(months);
  return c;
}

class CalendarSettingsTest : public testing::TimelineProject {
 protected:
  // Writes the file and then opens the project, so a test can call it again to start over from new
  // text. It has to come before set(), which uses the opened handle.
  void with(std::string_view text) {
    put("zazuv.yaml", text);
    open();
  }
  // Leaving out the second calendar means having none: an existing secondary_calendar key is then
  // removed, not kept.
  Result<TimelineSnapshot> set(const CalendarConfig& c, const std::optional<CalendarConfig>& s = std::nullopt) {
    return set_calendars(*handle, c, s);
  }
  std::string yaml() { return file("zazuv.yaml"); }
};

TEST(CalendarBlockTest, NamesInFlowCollectionsReadBack) {
  // The names hold commas, brackets, braces and a leading "#", which would end or split a flow
  // collection, or start a comment, if written without quotes.
  CalendarConfig c = custom({{" Frost, Early ", 30}, {"Moon]", 31}, {"{Deep}", 29}, {"#1", 2}});
  c.custom->name = "";
  // A blank weekday is dropped on the way out, so only two of the three come back.
  c.custom->weekdays = {" ", "Mon, day", "Tue"};
  c.custom->eras = {{"Age: of [Ash]", "A,1", -5, true}};
  c.custom->leap = LeapRule{4, 1, 1};
  const std::string block = calendar::write_block(c);
  EXPECT_EQ(block.find("  name:"), std::string::npos);
  EXPECT_NE(block.find("  leap: { every_n_years: 4, month_index: 1, extra_days: 1 }\n"), std::string::npos);
  auto doc = yaml::parse(block);
  ASSERT_TRUE(doc) << doc.error().text();
  auto back = calendar::setting_from_yaml(yaml::to_generic(*doc));
  ASSERT_TRUE(back) << back.error();
  // The comparison is with the stored form and not with c itself, because writing trims names ("
  // Frost, Early " loses its outer spaces) and drops blank entries.
  EXPECT_EQ(*back, calendar::stored_form(c));
  EXPECT_EQ(back->custom->months[0].name, "Frost, Early");
  EXPECT_EQ(back->custom->weekdays, (std::vector<std::string>{"Mon, day", "Tue"}));
}

TEST(CalendarBlockTest, ThePresetBlockBeginsAsWritten) {
  CalendarConfig c;
  c.system = CalendarSystem::Custom;
  c.custom = calendar::presets()[1];
  const std::string block = calendar::write_block(c);
  EXPECT_TRUE(block.starts_with("system: custom\ncustom:\n  name: Renamed Earth\n  epoch: 0001-01-01\n"
                                "  hours_per_day: 24\n  months:\n    - { name: Deepwinter, days: 31 }\n"))
      << block;
  CalendarConfig relative;
  relative.system = CalendarSystem::Relative;
  relative.anchor = " 1850-01-01 ";
  // A relative calendar writes only its anchor, trimmed. The custom part is filled in here to show
  // that it stays out of the block.
  relative.custom = c.custom;
  EXPECT_EQ(calendar::write_block(relative), "system: relative\nanchor: 1850-01-01\n");
}

TEST_F(CalendarSettingsTest, GregorianRemovesTheKeyAndNothingElse) {
  // Comments, a blank line and an unknown key come before the calendars, so any rewrite of the
  // whole file would show up in the comparison.
  const std::string rest = std::string(kHead) + "# keep me\nplot:\n  structure: x\n\nextra: [1, 2]  # mine\n";
  with(rest + "calendar:\n  system: persian\nsecondary_calendar:\n  system: hebrew\n");
  // A default CalendarConfig is the Gregorian one and is stored as no key at all, so both calendar
  // keys go.
  auto s = set(CalendarConfig{}, std::nullopt);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(yaml(), rest);
  EXPECT_EQ(s->calendar, CalendarConfig{});
  EXPECT_FALSE(s->secondary);
  EXPECT_FALSE(store().config.extra.contains("calendar"));
}

TEST_F(CalendarSettingsTest, NewKeysGoAfterTheirAnchors) {
  const CalendarConfig two = custom({{"Thaw", 30}, {"Frost, Early", 31}});
  struct Case {
    std::string before, after;
  };
  CalendarConfig persian;
  persian.system = CalendarSystem::Persian;
  const std::string block =
      "calendar:\n  system: custom\n  custom:\n    epoch: 0001-01-01\n    hours_per_day: 24\n    months:\n"
      "      - { name: Thaw, days: 30 }\n      - { name: 'Frost, Early', days: 31 }\n";
  // The block goes after codex_kinds if the file has it, otherwise after plot. With neither, it
  // lands at the end, and the missing line break after the id is added first so that the two lines
  // don't run together.
  const Case cases[] = {
      {std::string(kHead) + "plot:\n  a: 1\ncodex_kinds:\n  - x\nz: 1\n",
       std::string(kHead) + "plot:\n  a: 1\ncodex_kinds:\n  - x\n" + block + "z: 1\n"},
      {std::string(kHead) + "plot:\n  a: 1\nz: 1\n", std::string(kHead) + "plot:\n  a: 1\n" + block + "z: 1\n"},
      {"format: 1\nz: 1\nid: abcdefgh", "format: 1\nz: 1\nid: abcdefgh\n" + block},
  };
  for (const Case& c : cases) {
    with(c.before);
    ASSERT_TRUE(set(two));
    EXPECT_EQ(yaml(), c.after);
  }
  with(std::string(kHead) + "calendar:  # mine\n  system: persian\nz: 1\n");
  // The first calendar already has this value, so its lines and the comment on them stay. The
  // second goes directly after it, ahead of z.
  ASSERT_TRUE(set(persian, persian));
  EXPECT_EQ(yaml(), std::string(kHead) +
                        "calendar:  # mine\n  system: persian\nsecondary_calendar:\n  system: persian\nz: 1\n");
  auto s = set(persian, std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->secondary);
  EXPECT_EQ(yaml(), std::string(kHead) + "calendar:  # mine\n  system: persian\nz: 1\n");
}

TEST_F(CalendarSettingsTest, CrLfFilesStayCrLfAndAnOldBlockIsMerged) {
  // The old block holds one month and a comment. The new setting adds a month, so the edit has to
  // merge into these lines, and the lines it adds need CR LF as well.
  with("format: 1\r\nid: abcdefgh\r\ntitle: Book\r\ncalendar:\r\n  system: custom  # invented\r\n  custom:\r\n"
       "    name: Mine\r\n    months:\r\n      - { name: Thaw, days: 30 }\r\n");
  CalendarConfig c = custom({{"Thaw", 30}, {"Moon]", 29}});
  c.custom->name = "Mine";
  auto s = set(c);
  ASSERT_TRUE(s) << s.error().message();
  const std::string text = yaml();
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  std::size_t lf = 0, crlf = 0;
  // Each line feed counts as crlf if a carriage return stands before it and as lf if not. Testing
  // i > 0 first keeps the look back inside the text.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') (i > 0 && text[i - 1] == '\r' ? crlf : lf)++;
  EXPECT_EQ(lf, 0u) << text;
  EXPECT_NE(text.find("system: custom  # invented\r\n"), std::string::npos) << text;
  EXPECT_EQ(s->calendar, calendar::stored_form(c));
  EXPECT_EQ(s->month_names, (std::vector<std::string>{"Thaw", "Moon]"}));
}

TEST_F(CalendarSettingsTest, RefusedSettingsWriteNothing) {
  const std::string text = std::string(kHead) + "z: 1\n";
  with(text);
  // One month more than the 40 that are allowed.
  std::vector<CustomMonth> many(41, CustomMonth{"M", 10});
  auto bad = set(custom(many));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("invalid request: calendar: ")) << bad.error().message();
  // The first calendar is valid and only the second is refused. Both must pass before anything is
  // written, or the file would end up half changed.
  auto bad2 = set(CalendarConfig{}, custom({}));
  ASSERT_FALSE(bad2);
  EXPECT_EQ(bad2.error().message(), "invalid request: second calendar: a custom calendar needs 1 to 40 months");
  EXPECT_EQ(yaml(), text);

  // The file has no calendar key, so setting Gregorian changes nothing and must skip the write.
  // The count is taken beforehand because preparing the project may have written files too.
  const int writes = fa->calls(testing::FaultOp::WriteFresh);
  ASSERT_TRUE(set(CalendarConfig{}));
  EXPECT_EQ(fa->calls(testing::FaultOp::WriteFresh), writes);
}

TEST_F(CalendarSettingsTest, AFlowValueIsReplacedByTheBlock) {
  // The old value is a list spread over two lines, not a mapping, so there is nothing to merge
  // into. Both lines have to go, or the stray "]" would break the file.
  with(std::string(kHead) + "calendar: [1, 2\n  ]\n");
  CalendarConfig persian;
  persian.system = CalendarSystem::Persian;
  ASSERT_TRUE(set(persian));
  auto back = project::parse_project_file(yaml());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->extra.at("calendar"), yaml::Generic::of_map({{"system", yaml::Generic::of_text("persian")}}));
}

// A writer's blank line between two months is inside the block: the edit
// stays on the block's own lines instead of writing the whole file anew.
TEST_F(CalendarSettingsTest, ABlankLineInsideTheBlockKeepsTheEditInPlace) {
  const std::string head = std::string(kHead) + "# the book's own\ncalendar:  # ours\n  system: custom\n  custom:\n"
                           "    # the invented one\n    name: Mine\n    months:\n      # spring\n"
                           "      - { name: Thaw, days: 30 }  # first\n\n";
  // Only the second month changes, from Bloom to Blossom, so its two lines become one in flow form
  // and its comment goes with them. The weekdays line keeps its own.
  with(head + "      - name: 'Bloom'\n        days: 31  # long\n    weekdays: [A, B]  # two\n\n# last\nz: 1\n");
  CalendarConfig c = custom({{"Thaw", 30}, {"Blossom", 31}});
  c.custom->name = "Mine";
  c.custom->weekdays = {"A", "B"};
  ASSERT_TRUE(set(c));
  // Epoch and hours per day were missing from the old block. They are added at its end, before the
  // blank line that separates it from the next comment.
  EXPECT_EQ(yaml(), head + "      - { name: Blossom, days: 31 }\n    weekdays: [A, B]  # two\n"
                           "    epoch: 0001-01-01\n    hours_per_day: 24\n\n# last\nz: 1\n");
}

}  // namespace
}  // namespace zazuv::timeline
