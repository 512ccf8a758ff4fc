/*
 * Sets dates and other story fields on scenes and codex entries, then checks the front matter
 * written to the document and the snapshot returned. A patch is merged with what the document
 * holds before the order of its dates is checked, so a single new date can be refused because of a
 * stored one. Refused patches leave the file as it was. The last test changes files from outside
 * between commands to show that the check uses the text on disk.
 */
#include "core/timeline/story_fields.hpp"

#include <gtest/gtest.h>

#include "core/project/frontmatter/front_matter.hpp"
#include "timeline_fixture.hpp"

namespace zazuv::timeline {
namespace {

using T = json::Tristate<std::string>;

class StoryFieldsTest : public testing::TimelineProject {
 protected:
  void SetUp() override {
    open({{"manuscript/a.md", "---\nid: scenea01\ntitle: A\n---\nText.\n"},
          {"codex/characters/Anna.md", "---\nid: anna0001\ntitle: Anna\nmeta:\n  born: 1820-01-01\n---\n"},
          {"codex/places/Town.md", "---\nid: town0001\ntitle: Town\n---\n"}});
  }
  // Looks up the document by its path and returns the metadata as parsed values, so the checks do
  // not depend on how the YAML is laid out.
  yaml::Generic::Map meta(std::string_view rel) {
    return entry(id_at(rel)).front.meta;
  }
  static std::string message(const Result<TimelineSnapshot>& r) { return r ? "ok" : r.error().message(); }
};

TEST_F(StoryFieldsTest, SceneDatesAreStoredWithTheirDisplayAndSortTexts) {
  TimelineScenePatch p;
  p.when = T::of("2024-03-05T10:00");
  p.when_end = T::of("~2024-03-06");
  p.participants = std::vector<std::string>{"   ", "Anna", " Anna "};
  p.is_memory = true;
  p.synopsis = T::of("  Rain. ");
  auto s = set_scene_fields(*handle, "scenea01", p);
  ASSERT_TRUE(s) << s.error().message();
  const auto m = meta("manuscript/a.md");
  EXPECT_EQ(m.at("when"), yaml::Generic::of_text("2024-03-05T10:00"));
  // The tilde on a scene's end is dropped when it is stored, unlike that of a codex date, which
  // stays in the text.
  EXPECT_EQ(m.at("when_end"), yaml::Generic::of_text("2024-03-06"));
  EXPECT_EQ(m.at("story_sort"), yaml::Generic::of_text("2024-03-05T10:00"));
  EXPECT_TRUE(m.contains("story_date"));
  EXPECT_EQ(m.at("participants"), yaml::Generic::of_list({yaml::Generic::of_text("Anna")}));
  EXPECT_EQ(entry("scenea01").front.synopsis, "Rain.");
  ASSERT_EQ(s->items.size(), 2u);  // the scene and Anna's birth
  // Items are sorted by date, so the birth in 1820 comes first and the scene is at index 1.
  EXPECT_TRUE(s->items[1].is_memory);

  // Each patch is judged together with the stored span, 2024-03-05T10:00 to 2024-03-06. An end of
  // 2024-03-05 counts from the start of that day and so falls before 10:00; a start of 2024-03-07
  // passes the stored end. A blank start counts as cleared, which would leave the end without one.
  const std::pair<TimelineScenePatch, std::string> refused[] = {
      {{.when_end = T::of("2024-03-05T09:00")}, "invalid request: the end comes before the start"},
      {{.when_end = T::of("2024-03-05")}, "invalid request: the end comes before the start"},
      {{.when = T::of("2024-03-07")}, "invalid request: the end comes before the start"},
      {{.when = T::of(" "), .when_end = T::of("2024-03-07")}, "invalid request: set the start before the end"},
      {{.when = T::of("sometime")}, "invalid request: date: unrecognised word: sometime"},
      {{.location = T::of(std::string(4001, 'x'))}, "invalid request: that text is too long"},
  };
  const std::string before = file("manuscript/a.md");
  for (const auto& [patch, text] : refused) EXPECT_EQ(message(set_scene_fields(*handle, "scenea01", patch)), text);
  EXPECT_EQ(file("manuscript/a.md"), before);

  // Clearing the start also takes away the end and the derived display and sort texts, as none of
  // them can stand without it. A false `is_memory` removes the key and is not written out.
  ASSERT_TRUE(set_scene_fields(*handle, "scenea01", {.when = T::null_value(), .is_memory = false}));
  const auto cleared = meta("manuscript/a.md");
  for (const char* key : {"when", "when_end", "story_date", "story_sort", "is_memory"}) EXPECT_FALSE(cleared.contains(key)) << key;
  EXPECT_EQ(message(set_scene_fields(*handle, "anna0001", {})), "invalid request: anna0001 is not a scene in the manuscript");
}

TEST_F(StoryFieldsTest, CodexDatesFollowTheKindAndTheOrder) {
  EXPECT_EQ(message(set_codex_dates(*handle, "town0001", {.born = T::of("1800")})),
            "invalid request: only characters are born and die");
  // The patch has no birth, so the death is compared with the stored one, 1820-01-01.
  EXPECT_EQ(message(set_codex_dates(*handle, "anna0001", {.died = T::of("1819")})),
            "invalid request: death comes before birth");
  EXPECT_EQ(message(set_codex_dates(*handle, "nobody01", {})), "not found: codex entry nobody01");
  EXPECT_EQ(message(set_codex_dates(*handle, "town0001", {.date = T::of("1800"), .date_end = T::of("1799")})),
            "invalid request: the end comes before the start");

  // The death in 1819 passes here because the same patch removes the birth; the order is checked
  // on the merged result.
  auto s = set_codex_dates(*handle, "anna0001", {.born = T::null_value(), .died = T::of("~1819"), .date = T::of("1801")});
  ASSERT_TRUE(s) << s.error().message();
  const auto m = meta("codex/characters/Anna.md");
  EXPECT_FALSE(m.contains("born"));
  EXPECT_EQ(m.at("died"), yaml::Generic::of_text("~1819"));
  // A life needs just one of its two dates, so the entry still has one with the birth empty.
  ASSERT_EQ(s->lives.size(), 1u);
  EXPECT_FALSE(s->lives[0].born);
  EXPECT_EQ(s->lives[0].died_when, "~1819");
  // The death and the new date each give an item.
  EXPECT_EQ(s->counts.codex, 2u);
  EXPECT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), ProjectEvent::Kind::CodexChanged);
}

// Another program saved the document after this one read it: the dates are
// checked against the file as it is now, and its body stays.
TEST_F(StoryFieldsTest, DatesAreCheckedAgainstTheFileAsItIsNow) {
  // This command leaves the program with a start of 2024-03-01, which the outside save then
  // replaces with 2024-03-07. An end of 2024-03-06 would fit the old start but not the new one.
  ASSERT_TRUE(set_scene_fields(*handle, "scenea01", {.when = T::of("2024-03-01")}));
  put("manuscript/a.md", "---\nid: scenea01\ntitle: A\nmeta:\n  when: 2024-03-07\n---\nText, saved elsewhere.\n");
  EXPECT_EQ(message(set_scene_fields(*handle, "scenea01", {.when_end = T::of("2024-03-06")})),
            "invalid request: the end comes before the start");
  ASSERT_TRUE(set_scene_fields(*handle, "scenea01", {.when_end = T::of("2024-03-08")}));
  // Just `when_end` is added; the new start and the body saved by the other program are kept.
  EXPECT_EQ(file("manuscript/a.md"),
            "---\nid: scenea01\ntitle: A\nmeta:\n  when: 2024-03-07\n  when_end: 2024-03-08\n---\nText, saved elsewhere.\n");

  // The same for codex entries: a death in 1825 fits the birth in 1820 read at the start, but not
  // the 1830 now in the file.
  put("codex/characters/Anna.md", "---\nid: anna0001\ntitle: Anna\nmeta:\n  born: 1830-01-01\n---\n");
  EXPECT_EQ(message(set_codex_dates(*handle, "anna0001", {.died = T::of("1825")})),
            "invalid request: death comes before birth");
}

}  // namespace
}  // namespace zazuv::timeline
