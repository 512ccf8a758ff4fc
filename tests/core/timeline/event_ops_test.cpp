/*
 * Runs the create, update, delete and restore commands on timeline.yaml and compares the file's
 * exact text, the returned snapshot and the error messages. Each command reads the file, changes
 * the part that belongs to one event and answers with a snapshot sorted by date, while the file
 * keeps its own order. Deleted events are remembered in the store, so the restore tests depend on
 * the order of the deletions before them. Injected file faults show when nothing is written and
 * what happens if a read fails after a write.
 */
#include "core/timeline/event_ops.hpp"

#include <gtest/gtest.h>

#include "base/unicode.hpp"
#include "timeline_fixture.hpp"

namespace zazuv::timeline {
namespace {

TimelineEvent ev(std::string title, std::string when, std::optional<std::string> end = std::nullopt) {
  TimelineEvent e;
  e.title = std::move(title);
  e.when = std::move(when);
  e.when_end = std::move(end);
  return e;
}

class EventOpsTest : public testing::TimelineProject {
 protected:
  void SetUp() override { open(); }
  // Finds the new event's id by its trimmed title, since the snapshot does not say which item was
  // just made. A title used twice gives the first match in date order, so tests should pass a
  // title that is not there yet. Returns an empty id on failure.
  std::string create_ok(const TimelineEvent& e) {
    auto s = create_event(*handle, e);
    EXPECT_TRUE(s) << s.error().message();
    if (!s || s->items.empty()) return {};
    for (const TimelineItem& i : s->items)
      if (i.title == unicode::trim_white_space(e.title)) return i.id;
    return {};
  }
  // Reads the ids from the file in file order, which can differ from the date order of a
  // snapshot's items. An unreadable file gives an empty list.
  std::vector<std::string> ids() {
    auto f = load_events_for_edit(store());
    std::vector<std::string> out;
    if (f)
      for (const StoredEvent& e : f->events) out.push_back(e.id);
    return out;
  }
  static std::string message(const Result<TimelineSnapshot>& r) { return r ? "ok" : r.error().message(); }
  std::string timeline() { return file("timeline.yaml"); }
};

TEST_F(EventOpsTest, CreateStoresCleanTextsAndAnswersTheSnapshot) {
  TimelineEvent e = ev("  Storm ", "~1999");
  e.participants = {" Anna", "Anna ", " ", "Bob"};
  e.location = "   ";
  const std::string id = create_ok(e);
  ASSERT_EQ(id.size(), 8u);
  // The tilde moves out of the date into `circa: true`, names are trimmed and repeated ones
  // merged, and blank names and the blank location leave no trace. The year is quoted so that YAML
  // reads it as text and not as a number.
  EXPECT_EQ(timeline(), "events:\n  - id: " + id +
                            "\n    title: Storm\n    when: '1999'\n    circa: true\n    participants: [Anna, Bob]\n");
  EXPECT_EQ(message(create_event(*handle, ev(" ", "1999"))), "invalid request: an event needs a title");
  EXPECT_EQ(message(create_event(*handle, ev("X", "5 Ma 1850"))), "invalid request: date: unrecognised word: ma");
  // An end without a time counts from the start of its day, so it lies before 10:00 on that same
  // day. The reverse case further down, a start without a time and an end at 09:00, is accepted.
  EXPECT_EQ(message(create_event(*handle, ev("X", "2024-03-05T10:00", "2024-03-05"))),
            "invalid request: the end comes before the start");
  EXPECT_EQ(message(create_event(*handle, ev("X", "2024-03-05T10:00", "2024-03-05T09:00"))),
            "invalid request: the end comes before the start");
  EXPECT_EQ(message(create_event(*handle, ev("Same day", "2024-03-05", "2024-03-05T09:00"))), "ok");
  // The limit is inclusive: 4000 characters pass and 4001 are refused.
  EXPECT_EQ(message(create_event(*handle, ev(std::string(4000, 'a'), "2024"))), "ok");
  EXPECT_EQ(message(create_event(*handle, ev(std::string(4001, 'a'), "2024"))), "invalid request: that text is too long");
  // Storm, Same day and the 4000-character title; the refused calls added nothing.
  EXPECT_EQ(ids().size(), 3u);
}

TEST_F(EventOpsTest, UpdateChangesOnlyWhatThePatchNames) {
  const std::string id = create_ok(ev("Storm", "2024-03-05", "2024-03-07"));
  const std::string before = timeline();
  // Counting the writes shows that an empty patch and one that repeats the stored title skip the
  // write altogether; equal text alone would not prove that.
  const int writes = fa->calls(testing::FaultOp::WriteFresh);
  ASSERT_TRUE(update_event(*handle, id, {}));
  ASSERT_TRUE(update_event(*handle, id, {.title = "Storm"}));
  EXPECT_EQ(fa->calls(testing::FaultOp::WriteFresh), writes);
  EXPECT_EQ(timeline(), before);

  TimelineEventPatch early;
  // The patch holds just an end, so it has to be checked against the stored start, 2024-03-05.
  early.when_end = json::Tristate<std::string>::of("2024-03-01");
  EXPECT_EQ(message(update_event(*handle, id, early)), "invalid request: the end comes before the start");
  EXPECT_EQ(message(update_event(*handle, "nope", {})), "not found: timeline event nope");

  TimelineEventPatch p;
  // A null removes the key, whereas a field left unset in the patch keeps its stored value, as the
  // title and the start do here.
  p.when_end = json::Tristate<std::string>::null_value();
  p.notes = json::Tristate<std::string>::of(" calm after ");
  p.circa = true;
  ASSERT_TRUE(update_event(*handle, id, p));
  EXPECT_EQ(timeline(), "events:\n  - id: " + id + "\n    title: Storm\n    when: 2024-03-05\n    circa: true\n"
                                                   "    notes: calm after\n");
}

TEST_F(EventOpsTest, DeleteAndRestoreKeepThePlace) {
  // CRLF line ends, comments and the unknown key `mood` are all there to be lost if the event were
  // rebuilt from its known fields. The restore has to bring back its original lines byte for byte.
  put("timeline.yaml",
      "# mine\r\nevents:  # all of them\r\n  - id: a1\r\n    title: One\r\n    when: 1850\r\n"
      "  - id: b2\r\n    title: Two  # second\r\n    when: 1851\r\n    mood: grim\r\n"
      "  - id: c3\r\n    title: Three\r\n    when: 1852\r\n");
  const std::string original = timeline();
  ASSERT_TRUE(delete_event(*handle, "b2"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a1", "c3"}));
  ASSERT_TRUE(restore_event(*handle, "b2"));
  EXPECT_EQ(timeline(), original);
  // A restore uses up the remembered deletion, so a second one finds nothing.
  EXPECT_EQ(message(restore_event(*handle, "b2")), "not found: deleted timeline event b2");
  EXPECT_EQ(message(delete_event(*handle, "zz")), "not found: timeline event zz");

  // The list got shorter meanwhile: the event comes back at the end.
  for (const char* id : {"c3", "a1", "b2"}) ASSERT_TRUE(delete_event(*handle, id));
  EXPECT_EQ(timeline(), "# mine\r\nevents: []  # all of them\r\n");
  // Place 2 no longer exists in the empty list, so c3 goes to the end; b2 then goes in at place 0,
  // ahead of it.
  ASSERT_TRUE(restore_event(*handle, "c3"));
  ASSERT_TRUE(restore_event(*handle, "b2"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"b2", "c3"}));  // b2 went last, from place 0
  ASSERT_TRUE(create_event(*handle, ev("Dup", "1900")));
  // The deletion of c3 was used up by the restore above, so there is nothing left to bring back.
  EXPECT_EQ(message(restore_event(*handle, "c3")), "not found: deleted timeline event c3");
}

// With 31 deletions and room for 30, the oldest one, e0, is dropped, while e1 can still be
// restored.
TEST_F(EventOpsTest, OnlyThirtyDeletionsAreRemembered) {
  std::string text = "events:\n";
  for (int i = 0; i < 31; ++i) text += "  - {id: e" + std::to_string(i) + ", title: T, when: '1900'}\n";
  put("timeline.yaml", text);
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(delete_event(*handle, "e" + std::to_string(i)));
  EXPECT_EQ(store().deleted_events.size(), 30u);
  EXPECT_EQ(message(restore_event(*handle, "e0")), "not found: deleted timeline event e0");
  EXPECT_TRUE(restore_event(*handle, "e1"));
}

// The same id is deleted twice with different content, so the search has to start from the latest
// deletion; otherwise "First" would come back.
TEST_F(EventOpsTest, RestoreTakesTheNewestOfTwoDeletions) {
  put("timeline.yaml", "events:\n  - {id: a1, title: First, when: '1900'}\n");
  ASSERT_TRUE(delete_event(*handle, "a1"));
  put("timeline.yaml", "events:\n  - {id: a1, title: Second, when: '1900'}\n");
  ASSERT_TRUE(delete_event(*handle, "a1"));
  auto s = restore_event(*handle, "a1");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->items.size(), 1u);
  EXPECT_EQ(s->items[0].title, "Second");
}

TEST_F(EventOpsTest, FullAndUnreadableFilesAreRefusedUntouched) {
  std::string text = "events:\n";
  // 5000 events are the most the file may hold. They still load, but one more is refused and the
  // file stays as it was.
  for (int i = 0; i < 5000; ++i) text += "  - {id: e" + std::to_string(i) + ", title: T, when: '1900'}\n";
  put("timeline.yaml", text);
  EXPECT_EQ(message(create_event(*handle, ev("One more", "1900"))), "invalid request: timeline.yaml is full");
  EXPECT_EQ(timeline(), text);

  const std::string broken = "events:\n  - id: a1\n    when: 1900\n  - id: b2\n    title: Kept\n    when: 1901\n";
  put("timeline.yaml", broken);
  const std::string refused =
      "invalid request: timeline.yaml could not be read (events[0]: missing field `title` at line 2 column 5); fix it by hand before "
      "adding events";
  EXPECT_EQ(message(create_event(*handle, ev("New", "1900"))), refused);
  EXPECT_EQ(message(delete_event(*handle, "b2")), refused);
  EXPECT_EQ(message(update_event(*handle, "b2", {.title = "X"})), refused);
  EXPECT_EQ(timeline(), broken);
}

// What the commands keep of timeline.yaml between them (its text, its
// items' places, the snapshot) gives way to the file on disk: an outside
// edit of the same size and time, and one that moves every item's lines,
// are both in the next edit's text and its answer.
TEST_F(EventOpsTest, AnOutsideEditBetweenCommandsIsSeen) {
  const auto titles = [](const Result<TimelineSnapshot>& s) {
    std::vector<std::string> out;
    if (s)
      for (const TimelineItem& i : s->items) out.push_back(i.title);
    return out;
  };
  const std::string path = (root() / "timeline.yaml").string();
  put("timeline.yaml",
      "events:\n  - id: a1\n    title: One\n    when: 1850\n  - id: b2\n    title: Two\n    when: 1851\n"
      "  - id: c3\n    title: Three\n    when: 1852\n");
  // Two edits first, so that the text, places and snapshot are already kept when the file changes
  // from outside.
  ASSERT_TRUE(update_event(*handle, "c3", {.title = "Drei"}));
  ASSERT_TRUE(update_event(*handle, "b2", {.title = "Zwei"}));

  // "Uno" is as long as "One" and the old write time is put back, so neither size nor time gives
  // the change away; the content itself has to be compared.
  std::string outside = timeline();
  outside.replace(outside.find("One"), 3, "Uno");
  const auto time = std::filesystem::last_write_time(path);
  put("timeline.yaml", outside);
  std::filesystem::last_write_time(path, time);
  auto s = update_event(*handle, "c3", {.title = "Tres"});
  // The years of b2 and c3 are quoted because the commands rewrote those events. a1 was not
  // edited, so its year stays bare as the outside text has it.
  EXPECT_EQ(timeline(), "events:\n  - id: a1\n    title: Uno\n    when: 1850\n  - id: b2\n    title: Zwei\n"
                        "    when: '1851'\n  - id: c3\n    title: Tres\n    when: '1852'\n");
  EXPECT_EQ(titles(s), (std::vector<std::string>{"Uno", "Zwei", "Tres"}));

  // A comment on top and a block of notes push b2 and c3 further down. An edit that used the old
  // line places would cut into the wrong event.
  put("timeline.yaml",
      "# moved\nevents:\n  - id: a1\n    title: Uno\n    notes: |\n      a note\n      of two lines\n    when: 1850\n"
      "  - id: b2\n    title: Zwei\n    when: '1851'\n  - id: c3\n    title: Tres\n    when: '1852'\n");
  s = update_event(*handle, "b2", {.title = "Dos"});
  EXPECT_EQ(timeline(), "# moved\nevents:\n  - id: a1\n    title: Uno\n    notes: |\n      a note\n      of two lines\n"
                        "    when: 1850\n  - id: b2\n    title: Dos\n    when: '1851'\n  - id: c3\n    title: Tres\n"
                        "    when: '1852'\n");
  EXPECT_EQ(titles(s), (std::vector<std::string>{"Uno", "Dos", "Tres"}));
  // The new date puts c3 first in the answer, yet in the file it stays last: edits do not reorder
  // timeline.yaml.
  s = update_event(*handle, "c3", {.when = "1849"});
  EXPECT_EQ(titles(s), (std::vector<std::string>{"Tres", "Uno", "Dos"}));
  EXPECT_TRUE(timeline().ends_with("  - id: c3\n    title: Tres\n    when: '1849'\n")) << timeline();
}

TEST_F(EventOpsTest, AWrittenChangeStandsWhenTheFileCannotBeReadBack) {
  sent.clear();
  // The faults are armed just before the rename that puts the new file in place. Reads made
  // earlier by the command succeed, and the first one afterwards fails, whichever of these read
  // calls it uses.
  fa->before(testing::FaultOp::Rename, [this](const std::filesystem::path&) {
    for (auto op : {testing::FaultOp::Read, testing::FaultOp::ReadCapped, testing::FaultOp::ReadRegular})
      fa->fail_times(op, 1, testing::busy_error());
  });
  auto s = create_event(*handle, ev("Storm", "1850"));
  // Takes away the hook and the faults that were not used up; a leftover one would fail the read
  // in ids() below.
  fa->before(testing::FaultOp::Rename, nullptr);
  for (auto op : {testing::FaultOp::Read, testing::FaultOp::ReadCapped, testing::FaultOp::ReadRegular}) fa->clear(op);
  ASSERT_TRUE(s) << s.error().message();
  // The answer still contains the new event, and the failed read shows up as a warning. Reporting
  // an error here would suggest that nothing was saved and invite a second create.
  ASSERT_EQ(s->items.size(), 1u);
  EXPECT_EQ(s->items[0].title, "Storm");
  ASSERT_EQ(s->warnings.size(), 1u);
  EXPECT_TRUE(s->warnings[0].starts_with("timeline.yaml was saved but could not be read again")) << s->warnings[0];
  EXPECT_EQ(sent.back(), ProjectEvent::Kind::TimelineChanged);
  EXPECT_EQ(ids().size(), 1u);
}

}  // namespace
}  // namespace zazuv::timeline
