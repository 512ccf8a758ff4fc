/*
 * Builds timeline snapshots from scenes, events and codex dates and checks their order, cast,
 * ages, continuity issues, warnings and axis marks. Part of a snapshot is kept in the store
 * between builds, so several tests change the project step by step and compare the kept result
 * with one built from nothing. Others check that answers already handed out do not change, and
 * that the kept list is edited in place when no answer holds it. The last test covers the name
 * lookup behind the cast without a project.
 */
#include "core/timeline/snapshot.hpp"

#include <algorithm>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "core/calendar/stored_date.hpp"
#include "core/timeline/calendar_settings.hpp"
#include "core/timeline/cast.hpp"
#include "core/timeline/event_ops.hpp"
#include "core/timeline/story_fields.hpp"
#include "timeline_fixture.hpp"

namespace zazuv::timeline {
namespace {

// One alias is active and one is disabled, so the tests can tell a name that leads to this entry
// from one that stays a plain name.
constexpr std::string_view kAnna =
    "---\nid: anna0001\ntitle: Anna\naliases: [Annie, { text: Nan, disabled: true }]\n"
    "meta:\n  born: 1820-06-01\n  died: 1850-03-01\n---\n";
// Shares the title with the entry above and has no dates, so it must neither take over the name
// nor add a life.
constexpr std::string_view kAnnaTwin = "---\nid: anna0002\ntitle: Anna\n---\n";
constexpr std::string_view kTown = "---\nid: town0001\ntitle: Town\nmeta:\n  date: 1800\n  date_end: 1810\n---\n";

class SnapshotTest : public testing::TimelineProject {
 protected:
  // A failed build is recorded and an empty snapshot returned, so a test carries on and later
  // checks may fail as a result.
  TimelineSnapshot build() {
    auto s = build_snapshot(store());
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : TimelineSnapshot{};
  }
  // The pointer refers into the given snapshot, which has to outlive it. An id that occurs twice
  // gives the first item, a missing one nullptr.
  static const TimelineItem* find(const TimelineSnapshot& s, std::string_view id) {
    for (const TimelineItem& i : s.items)
      if (i.id == id) return &i;
    return nullptr;
  }
};

TEST_F(SnapshotTest, ScenesEventsAndCodexDatesMeetOnOneAxis) {
  // Scene b has a `story_sort` of 1700 that must not outweigh its `when`. Scene c has just a
  // `story_date`, which serves as a fallback, and the dates of scene d and of Fog cannot be read.
  open({{"manuscript/One/a.md",
         "---\nid: scenea01\ntitle: Arrival\nstatus: draft\nsynopsis: She comes.\nmeta:\n  when: 1850-03-05T09:00\n"
         "  pov: Anna\n  participants: [' Annie ', anna0001, anna, town0001, Nan]\n  plotlines: main\n---\n"},
        {"manuscript/One/b.md", "---\nid: sceneb01\ntitle: Dawn\nmeta:\n  when: 1850-03-05\n  story_sort: 1700\n---\n"},
        {"manuscript/Two/c.md", "---\nid: scenec01\ntitle: Later\nmeta:\n  story_date: 1851\n---\n"},
        {"manuscript/Two/d.md", "---\nid: scened01\ntitle: Lost\nmeta:\n  when: soon-ish\n---\n"},
        {"codex/characters/Anna.md", kAnna},
        {"codex/characters/Anna2.md", kAnnaTwin},
        {"codex/places/Town.md", kTown},
        {"timeline.yaml",
         "events:\n  - id: ev1\n    title: Storm\n    when: 1850-03-06\n    participants: [Anna, Anna]\n"
         "  - id: ev2\n    title: Fog\n    when: not a date\n"
         "  - {id: ev3, title: Rumour, when: 1851, circa: true, participants: [Anna]}\n"}});
  const TimelineSnapshot s = build();

  std::vector<std::string> order;
  for (const TimelineItem& i : s.items) order.push_back(i.id);
  // On 1850-03-05 the scene without a time comes before the one at 09:00. ev3 and scenec01 both
  // fall on 1851 without a time, so the id decides.
  EXPECT_EQ(order, (std::vector<std::string>{"town0001:date", "anna0001:born", "anna0001:died", "sceneb01",
                                             "scenea01", "ev1", "ev3", "scenec01"}));
  // Three dated scenes, two dated events, three codex dates (the town's, a birth and a death) and
  // one scene without a usable date.
  EXPECT_EQ(s.counts, (TimelineCounts{3, 2, 3, 1}));
  EXPECT_EQ(s.warnings, (std::vector<std::string>{"manuscript/Two/d.md: `when` could not be read",
                                                  "timeline.yaml: `Fog` has no readable date"}));

  const TimelineItem* a = find(s, "scenea01");
  ASSERT_TRUE(a);
  // pov first; title, alias and id name one character; a lower-case name, a
  // place's id and a disabled alias stay names.
  std::vector<std::pair<std::optional<std::string>, std::string>> cast;
  for (const TimelineCast& c : a->cast) cast.emplace_back(c.entry, c.name);
  EXPECT_EQ(cast, (decltype(cast){{"anna0001", "Anna"}, {std::nullopt, "anna"}, {std::nullopt, "town0001"},
                                  {std::nullopt, "Nan"}}));
  // Born on 1820-06-01, Anna has not had her birthday yet on 1850-03-05: 1850 - 1820 - 1 = 29.
  EXPECT_EQ(a->cast[0].age, 29);
  EXPECT_EQ(a->cast[0].issue, ContinuityKind::after_death);
  EXPECT_EQ(a->plotlines, std::vector<std::string>{"main"});
  EXPECT_EQ(a->notes, "She comes.");
  EXPECT_EQ(a->status, "draft");
  // The numbers are the scene's place in the whole manuscript, its chapter, and its place in that
  // chapter. They follow the manuscript and not the story dates, and the undated scene d is
  // counted as well.
  EXPECT_EQ(a->manuscript, (ManuscriptPlace{1, 1, 1}));
  EXPECT_FALSE(a->derived);
  EXPECT_EQ(find(s, "sceneb01")->manuscript, (ManuscriptPlace{2, 1, 2}));
  EXPECT_TRUE(find(s, "scenec01")->derived);
  EXPECT_EQ(find(s, "scenec01")->manuscript, (ManuscriptPlace{3, 2, 1}));
  ASSERT_EQ(s.unscheduled.size(), 1u);
  EXPECT_EQ(s.unscheduled[0].manuscript, (ManuscriptPlace{4, 2, 2}));

  ASSERT_EQ(find(s, "ev1")->cast.size(), 1u);
  // An approximate date shows the age but raises no issue.
  const TimelineItem* rumour = find(s, "ev3");
  EXPECT_TRUE(rumour->start.circa);
  // A bare year counts from its first day, and on 1 January 1851 Anna is still 30.
  EXPECT_EQ(rumour->cast[0].age, 30);
  EXPECT_EQ(rumour->cast[0].issue, std::nullopt);
  // The last number is the days since her death on 1850-03-01: 4 for the scene on the 5th and 5
  // for the event on the 6th. ev3 is missing because its date is approximate.
  EXPECT_EQ(s.issues, (std::vector<ContinuityIssue>{{"scenea01", "anna0001", "Anna", ContinuityKind::after_death, 4},
                                                    {"ev1", "anna0001", "Anna", ContinuityKind::after_death, 5}}));

  const TimelineItem* town = find(s, "town0001:date");
  ASSERT_TRUE(town->end);
  EXPECT_EQ(town->when_end, "1810");
  EXPECT_EQ(town->label, "place");
  // One life, since the twin has no dates and the town's dates are not a birth or a death.
  ASSERT_EQ(s.lives.size(), 1u);
  EXPECT_EQ(s.lives[0].born_when, "1820-06-01");
  EXPECT_EQ(s.lives[0].died_year, "1850");
  // Month marks only for the years of month-precise items: 1820 and 1850.
  EXPECT_EQ(s.months.size(), 24u);
  EXPECT_FALSE(s.years.empty());
  EXPECT_TRUE(s.second_years.empty());
}

// The event items of one snapshot are kept for the next: whatever changed
// in between (events, their order, the language, the calendar), a snapshot
// equals one built with nothing kept.
TEST_F(SnapshotTest, KeptEventItemsMatchAFreshBuild) {
  open({{"codex/characters/Anna.md", kAnna},
        {"timeline.yaml",
         "events:\n  - {id: ev1, title: Storm, when: 1850-03-06, participants: [Anna]}\n"
         "  - {id: ev2, title: Fog, when: 1851-01-02T10:30}\n  - {id: ev3, title: Lost, when: soon}\n"}});
  // Drops what the store keeps, so the next build starts from nothing. Its result is kept in turn
  // and is what the next check starts from.
  const auto fresh = [&] {
    store().timeline_items.reset();
    return build();
  };
  const auto check = [&](const char* what) {
    // The kept build has to run before fresh(), which throws the kept items away.
    const TimelineSnapshot kept = build();
    EXPECT_EQ(kept, fresh()) << what;
  };
  const TimelineSnapshot first = build();
  check("nothing changed");
  put("timeline.yaml",
      "events:\n  - {id: ev0, title: New, when: 1849}\n"
      "  - {id: ev1, title: Storm, when: 1850-03-07, participants: [Anna]}\n"
      "  - {id: ev2, title: Fog, when: 1851-01-02T10:30}\n  - {id: ev3, title: Lost, when: soon}\n");
  check("one event changed and one put first");
  // Makes sure the edit really reached the snapshot.
  EXPECT_NE(build(), first);
  // Both events now have the id ev2, so looking up kept items by id alone would give one of them
  // the other's title and date.
  put("timeline.yaml", "events:\n  - {id: ev2, title: Fog, when: 1851-01-02T10:30}\n  - {id: ev2, title: Twin, when: 1852}\n");
  check("events removed, an id twice");
  // The events are the same, but their display texts depend on the language, so kept items must
  // not be reused as they are. The calendar change below tests the same for dates.
  store().timeline_lang = "id";
  check("another language");
  CalendarConfig other;
  other.system = CalendarSystem::Persian;
  ASSERT_TRUE(set_calendars(*handle, other, std::nullopt));
  check("another calendar");
}

// The last layout is kept and changed only where a scene, an event or the
// codex changed: after each change the answer equals one built with
// nothing kept, and every answer given out before stays as it was.
TEST_F(SnapshotTest, KeptLayoutMatchesAFreshBuildAndEarlierAnswersStay) {
  open({{"manuscript/One/a.md", "---\nid: scenea01\ntitle: Arrival\nmeta:\n  when: 1850-03-05\n  pov: Anna\n---\n"},
        {"manuscript/One/b.md", "---\nid: sceneb01\ntitle: Dawn\nmeta:\n  when: 1849-01-01\n---\n"},
        {"manuscript/Two/c.md", "---\nid: scenec01\ntitle: Later\n---\n"},
        {"codex/characters/Anna.md", kAnna},
        {"timeline.yaml",
         "events:\n  - {id: ev1, title: Storm, when: 1850-03-06, participants: [Anna]}\n"
         "  - {id: ev2, title: Fog, when: 1851-01-02T10:30, participants: [Anna]}\n"
         "  - {id: ev3, title: Early, when: 1810, participants: [Anna]}\n"
         "  - {id: ev4, title: Lost, when: soon}\n  - {id: ev5, title: Tie, when: 1850-03-06}\n"}});
  // Sets the kept items aside and puts them back afterwards. Unlike in the test above, the kept
  // layout thus goes through the whole chain of changes and is not renewed at each check.
  const auto fresh = [&] {
    auto kept = std::move(store().timeline_items);
    TimelineSnapshot s = build();
    store().timeline_items = std::move(kept);
    return s;
  };
  using T = json::Tristate<std::string>;
  const auto ok = [](const Result<TimelineSnapshot>& r) { EXPECT_TRUE(r) << r.error().message(); };
  // The steps run in this order, and each starts from the state that the one before left. ev3 in
  // 1810 lies before Anna's birth in 1820, so emptying its participants removes an issue. In the
  // tie step both ev1 entries have the same day, no time and the same id, so the sort key cannot
  // separate them, and the kept order must still match the fresh one.
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"nothing changed", [] {}},
      {"a title", [&] { ok(update_event(*handle, "ev1", {.title = "Gale"})); }},
      {"a date far back", [&] { ok(update_event(*handle, "ev1", {.when = "1820-07-01"})); }},
      {"an issue gone", [&] { ok(update_event(*handle, "ev3", {.participants = std::vector<std::string>{}})); }},
      {"an issue come", [&] { ok(update_event(*handle, "ev2", {.when = "1860"})); }},
      {"a tie on day, time and id",
       [&] {
         put("timeline.yaml",
             "events:\n  - {id: ev1, title: Gale, when: 1820-07-01, participants: [Anna]}\n"
             "  - {id: ev2, title: Fog, when: 1860, participants: [Anna]}\n  - {id: ev3, title: Early, when: 1810}\n"
             "  - {id: ev4, title: Lost, when: soon}\n  - {id: ev1, title: Twin, when: 1820-07-01}\n");
       }},
      {"a scene moved", [&] { ok(set_scene_fields(*handle, "scenea01", {.when = T::of("1700-01-01")})); }},
      {"a scene dated", [&] { ok(set_scene_fields(*handle, "scenec01", {.when = T::of("1855")})); }},
      {"a life changed", [&] { ok(set_codex_dates(*handle, "anna0001", {.died = T::of("1840-01-01")})); }},
      {"an event gone", [&] { ok(delete_event(*handle, "ev2")); }},
      {"an event made", [&] {
         TimelineEvent e;
         e.title = "New";
         e.when = "1830";
         e.participants = {"Anna"};
         ok(create_event(*handle, e));
       }},
  };
  // Holds an answer together with a separate copy of its items. If the answer shares its list with
  // the store and a later step changes that list, the two differ.
  struct Given {
    TimelineSnapshot answer;
    std::vector<TimelineItem> items;
  };
  std::vector<Given> given;
  for (const auto& [what, change] : steps) {
    change();
    const TimelineSnapshot kept = build();
    EXPECT_EQ(kept, fresh()) << what;
    given.push_back({kept, kept.items.list()});
    // All earlier answers are checked again after every step, since any later change could reach
    // back into any of them.
    for (const Given& g : given) EXPECT_EQ(g.answer.items.list(), g.items) << what;
  }
  // Guards against comparing empty issue lists: the final state must still contain some.
  EXPECT_FALSE(given.back().answer.issues.empty());
}

// While no answer holds them, an edit changes the kept items in place: the
// edited event's item alone moves to its new place.
TEST_F(SnapshotTest, AnEventEditChangesTheKeptItemsInPlace) {
  open({{"timeline.yaml",
         "events:\n  - {id: ev1, title: One, when: 1850}\n  - {id: ev2, title: Two, when: 1851}\n"
         "  - {id: ev3, title: Three, when: 1852}\n"}});
  // The snapshot is gone at the end of this statement, leaving the store's list unshared; holding
  // it in a variable would force the edit to work on a copy. The address is used for comparison
  // and not to read through.
  const std::vector<TimelineItem>* kept = &build().items.list();
  // Title and date change together, and the new date takes the item from last place to first.
  ASSERT_TRUE(update_event(*handle, "ev3", {.title = "Drei", .when = "1849"}));
  const TimelineSnapshot s = build();
  EXPECT_EQ(&s.items.list(), kept);
  std::vector<std::string> order;
  for (const TimelineItem& i : s.items) order.push_back(i.title);
  EXPECT_EQ(order, (std::vector<std::string>{"Drei", "One", "Two"}));
}

TEST_F(SnapshotTest, EmptyProjectAndUnusableCalendar) {
  open();
  // The project is opened first so that there is a zazuv.yaml to append to, and opened again so
  // that the new calendar is read.
  put("zazuv.yaml", file("zazuv.yaml") + "calendar:\n  system: custom\n  custom:\n    months: []\n");
  open();
  const TimelineSnapshot s = build();
  // A custom calendar without months cannot place a date, so the axis stays empty and a warning
  // says why. The build still succeeds, names the configured system and reports 24 hours a day.
  EXPECT_TRUE(s.items.empty());
  EXPECT_TRUE(s.years.empty());
  EXPECT_TRUE(s.months.empty());
  EXPECT_EQ(s.calendar.system, CalendarSystem::Custom);
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_TRUE(s.warnings[0].starts_with("zazuv.yaml: `calendar` is not usable (")) << s.warnings[0];
  EXPECT_EQ(s.hours_per_day, 24u);
}

TEST_F(SnapshotTest, MonthMarksStopAtFortyYears) {
  std::string events = "events:\n";
  for (int y = 1900; y < 1950; ++y) {
    events += "  - {id: e" + std::to_string(y) + ", title: T, when: " + std::to_string(y) + "-05}\n";
  }
  open({{"timeline.yaml", events}});
  const TimelineSnapshot s = build();
  ASSERT_EQ(s.items.size(), 50u);
  // The events cover 50 years, 1900 to 1949, but marks are made for the first 40: 40 * 12 = 480,
  // from January 1900 to December 1939. The items themselves are not cut.
  ASSERT_EQ(s.months.size(), 40u * 12);
  EXPECT_EQ(s.months.front().day, calendar::parse_stored_date("1900-01-01")->day);
  EXPECT_EQ(s.months.back().day, calendar::parse_stored_date("1939-12-01")->day);
}

// Items in a scrambled order, with ties on the day and the time broken by
// id, come out as a plain sort of their keys would put them, each whole.
TEST_F(SnapshotTest, ManyItemsComeOutInDateTimeAndIdOrder) {
  std::string events = "events:\n";
  std::vector<std::tuple<int, int, std::string>> expected;
  for (int i = 0; i < 97; ++i) {
    // For i = 1 the day is 37 % 11 + 1 = 5, the hour 13 % 3 = 1 and the id e53. Day and hour
    // repeat every 33 steps, so i = 1, 34 and 67 tie and e53, e56 and e59 are told apart by id. As
    // 97 is prime, no id occurs twice.
    const int day = (i * 37) % 11 + 1, hour = (i * 13) % 3;
    const std::string id = "e" + std::to_string((i * 53) % 97);
    events += "  - {id: " + id + ", title: T" + id + ", when: '1850-01-" + (day < 10 ? "0" : "") +
              std::to_string(day) + (hour ? "T0" + std::to_string(hour) + ":00" : "") + "'}\n";
    // Hour 0 is written without a time, which sorts ahead of 01:00, so the plain number orders the
    // same way. Ids compare as text: e10 comes before e2.
    expected.emplace_back(day, hour, id);
  }
  open({{"timeline.yaml", events}});
  const TimelineSnapshot s = build();
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(s.items.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(s.items[k].id, std::get<2>(expected[k])) << k;
    // Each title was made from its id, so a sort that moved keys without the rest of the item
    // would show here.
    EXPECT_EQ(s.items[k].title, "T" + s.items[k].id);
  }
}

TEST_F(SnapshotTest, UnreadableFileIsAWarningAndABusyFileAnError) {
  open({{"timeline.yaml", "events:\n  - id: x\n    when: 1850\n"}});
  TimelineSnapshot s = build();
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.warnings[0], "timeline.yaml could not be read (events[0]: missing field `title` at line 2 column 5)");
  // Any of these calls may be the one that reads the file, so each is set to fail once. Bad
  // content is the writer's to mend and becomes a warning; a file that cannot be read at the
  // moment fails the build, so that its events do not seem to be gone.
  for (auto op : {testing::FaultOp::Read, testing::FaultOp::ReadCapped, testing::FaultOp::ReadRegular})
    fa->fail_times(op, 1, testing::busy_error());
  EXPECT_FALSE(build_snapshot(store()));
}

TEST(CastTest, SameTitleKeepsTheFirstOwner) {
  CodexEntry a, b, place;
  a.id = "a1";
  a.title = "Kim";
  b.id = "b1";
  b.title = " Kim ";
  b.aliases = {{"Kimmy", AliasCase::auto_, false}};
  place.id = "p1";
  place.kind = CodexKind::place;
  place.title = "Kimmy";
  // The place comes first, yet its title "Kimmy" does not block the alias of b1, since places are
  // left out of the index. Between the two characters called Kim, the earlier one in the list gets
  // the name.
  const CastIndex index = cast_index({place, a, b});
  EXPECT_EQ(cast_member(index, "Kim").entry, "a1");
  EXPECT_EQ(cast_member(index, "Kimmy").entry, "b1");
  EXPECT_EQ(cast_member(index, "p1").entry, std::nullopt);
  // "b1" and "Kimmy" lead to the same entry, the blank is dropped, and "x" counts once as a plain
  // name: two members.
  EXPECT_EQ(cast_of(index, {"b1", "Kimmy", " ", "x", "x"}).size(), 2u);
}

}  // namespace
}  // namespace zazuv::timeline
