/*
 * Checks that patching one story date of a scene keeps the related keys in step: when, when_end,
 * story_date and story_sort. The date tests send a patch through doc_set_meta_op and read the
 * result from the project's entry. A new story_date or story_sort moves the start, and the end
 * follows by the same shift; a patch that sets when itself, or a scene without one, is not moved.
 * The last test covers the calendars read from the project file and the language they are shown
 * in.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/project/documents/doc_meta_edit.hpp"
#include "core/project/doc_fixture.hpp"
#include "core/project/timeline/project_calendars.hpp"

namespace zazuv {
namespace {

yaml::Generic sd_text(std::string s) { return yaml::Generic::of_text(std::move(s)); }

// The four date keys agree with each other, and the scene lasts two and a half hours. The expected
// ends below follow from that length.
constexpr std::string_view kDatedScene =
    "---\nid: scene001\ntitle: Scene\nmeta:\n  when: 2024-03-05T10:00\n  when_end: 2024-03-05T12:30\n"
    "  story_date: 5 Mar 2024, 10:00\n  story_sort: 2024-03-05T10:00\n---\nBody.\n";

class StoryDateStep : public testing::DocProject {
 protected:
  void SetUp() override {
    // Plain.md has no dates at all, for the case where there is no start to move.
    open_with({{"manuscript/Scene.md", kDatedScene},
               {"manuscript/Plain.md", "---\nid: plain001\ntitle: Plain\n---\n"}});
  }
  const yaml::Generic::Map& meta_of(std::string_view id) { return entry(id).front.meta; }
  std::string meta_text(std::string_view id, std::string_view key) {
    const auto& m = meta_of(id);
    const auto it = m.find(std::string(key));
    if (it == m.end() || !it->second.as_text()) return "<none>";
    return *it->second.as_text();
  }
  // The patch names only the keys to change, and the others stay as they are. Calls add up within
  // a test, each working on what the one before left behind. A failing ASSERT leaves this function
  // but not the test that called it.
  void apply(std::string_view id, yaml::Generic::Map meta) {
    MetaPatch patch;
    patch.meta = std::move(meta);
    auto r = project::doc_set_meta_op(*handle, id, patch);
    ASSERT_TRUE(r) << r.error().message();
  }
};

TEST_F(StoryDateStep, AStoryDateMovesWhenSortAndEnd) {
  apply("scene001", {{"story_date", sd_text("7 March 2024 09:00")}});
  EXPECT_EQ(meta_text("scene001", "when"), "2024-03-07T09:00");
  EXPECT_EQ(meta_text("scene001", "story_sort"), "2024-03-07T09:00");
  EXPECT_EQ(meta_text("scene001", "story_date"), "7 March 2024 09:00");
  // From 10:00 to 12:30 is two and a half hours, so a start at 09:00 ends at 11:30.
  EXPECT_EQ(meta_text("scene001", "when_end"), "2024-03-07T11:30");  // the scene keeps its length
}

TEST_F(StoryDateStep, ASortKeyWritesTheDisplayTextUnlessItIsTheWritersOwn) {
  apply("scene001", {{"story_sort", sd_text("2024-03-06T10:00")}});
  EXPECT_EQ(meta_text("scene001", "when"), "2024-03-06T10:00");
  // The old text was the written form of the old date, so it is replaced by the same form of the
  // new one.
  EXPECT_EQ(meta_text("scene001", "story_date"), "6 Mar 2024, 10:00");
  EXPECT_EQ(meta_text("scene001", "when_end"), "2024-03-06T12:30");

  // Setting when in the same patch lets the writer's own words be stored without being read as a
  // date. The next patch then has to leave those words alone.
  apply("scene001", {{"story_date", sd_text("the morning after")}, {"when", sd_text("2024-03-06T10:00")}});
  apply("scene001", {{"story_sort", sd_text("2024-03-08")}});
  // A sort key without a time gives a start without a time; no hour is carried over from the old
  // one.
  EXPECT_EQ(meta_text("scene001", "when"), "2024-03-08");
  EXPECT_EQ(meta_text("scene001", "story_date"), "the morning after");
}

TEST_F(StoryDateStep, AnUnreadableSortKeyRemovesTheDates) {
  apply("scene001", {{"story_sort", sd_text("soon")}});
  EXPECT_EQ(meta_text("scene001", "when"), "<none>");
  EXPECT_EQ(meta_text("scene001", "when_end"), "<none>");
  EXPECT_EQ(meta_text("scene001", "story_date"), "<none>");
  // The key is stored as given although it is no date. The other three are removed, since they
  // would still show the date it replaced.
  EXPECT_EQ(meta_text("scene001", "story_sort"), "soon");
}

TEST_F(StoryDateStep, AnEndThatWouldComeBeforeTheStartIsDropped) {
  // A whole-day start with a timed end: moving the start to 10:00 the next
  // day moves the end by one day, to 08:00, before the new start.
  open_with({{"manuscript/Day.md",
              "---\nid: dayscene\ntitle: Day\nmeta:\n  when: 2024-03-05\n  when_end: 2024-03-05T08:00\n---\n"}});
  apply("dayscene", {{"story_sort", sd_text("2024-03-06T10:00")}});
  EXPECT_EQ(meta_text("dayscene", "when"), "2024-03-06T10:00");
  EXPECT_EQ(meta_text("dayscene", "when_end"), "<none>");
  // A move across midnight carries the end into the next day.
  apply("scene001", {{"story_sort", sd_text("2024-03-05T23:00")}});
  // 23:00 plus the scene's two and a half hours is 01:30 on the next day.
  EXPECT_EQ(meta_text("scene001", "when_end"), "2024-03-06T01:30");
}

TEST_F(StoryDateStep, PatchesThatSetWhenOrMeetNoWhenAreStoredAsGiven) {
  apply("scene001", {{"story_date", sd_text("someday")}, {"when", sd_text("2024-03-05T10:00")}});
  EXPECT_EQ(meta_text("scene001", "story_sort"), "2024-03-05T10:00");
  EXPECT_EQ(meta_text("scene001", "story_date"), "someday");
  apply("plain001", {{"story_date", sd_text("5 March 2024")}});
  // The text is a readable date, but with no start to move, neither when nor story_sort is made
  // from it.
  EXPECT_EQ(meta_text("plain001", "when"), "<none>");
  EXPECT_EQ(meta_text("plain001", "story_sort"), "<none>");
}

TEST_F(StoryDateStep, ProjectCalendarsFromTheProjectFile) {
  {
    // The inner block closes the stream, so the added lines are on disk before open_with reads the
    // project again.
    std::ofstream out(root() / "zazuv.yaml", std::ios::app);
    out << "calendar:\n  system: custom\nsecondary_calendar: [persian]\n";
  }
  open_with({});
  auto cals = timeline::project_calendars(store());
  // A custom calendar without months cannot be shown, so the working calendar falls back to
  // Gregorian with a warning. The setting keeps Custom as written, and the secondary calendar is
  // not affected.
  EXPECT_EQ(cals.primary.kind, calendar::WorkingCalendar::Kind::Gregorian);
  ASSERT_EQ(cals.warnings.size(), 1u);
  EXPECT_EQ(cals.warnings[0], "zazuv.yaml: `calendar` is not usable (a custom calendar needs its months); Gregorian is shown");
  EXPECT_EQ(cals.setting.system, CalendarSystem::Custom);
  ASSERT_TRUE(cals.secondary);
  EXPECT_EQ(cals.secondary->system, CalendarSystem::Persian);

  store().config.extra["calendar"] = yaml::Generic::of_map({{"system", sd_text("julian")}});
  cals = timeline::project_calendars(store());
  ASSERT_EQ(cals.warnings.size(), 1u);
  // An unknown system name fails earlier, while the setting is being read, and so gets a different
  // warning from the calendar that was read but lacks its months.
  EXPECT_TRUE(cals.warnings[0].starts_with("zazuv.yaml: `calendar` could not be read (unknown variant")) << cals.warnings[0];

  EXPECT_FALSE(timeline::calendar_locale(store()));
  // The timeline's own language decides when it is set, and the project's language is used once it
  // is reset. "ID-id" counts in spite of its case and region, whereas "idn" only begins with the
  // same letters and does not.
  store().timeline_lang = "ID-id";
  EXPECT_TRUE(timeline::calendar_locale(store()));
  store().timeline_lang = "idn";
  EXPECT_FALSE(timeline::calendar_locale(store()));
  store().timeline_lang.reset();
  store().config.lang = "id";
  EXPECT_TRUE(timeline::calendar_locale(store()));
}

}  // namespace
}  // namespace zazuv
