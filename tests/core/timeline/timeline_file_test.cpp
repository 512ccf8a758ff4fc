/*
 * Runs the timeline file reader and writer against a real timeline.yaml in a test project and
 * compares the bytes left on disk. A typical test writes a text, loads it for editing, changes the
 * loaded TimelineFile, and stores it with an EventEdit that describes the same change, then checks
 * the text or loads it again. The TimelineFile and the EventEdit must agree, since one gives the
 * wanted events and the other says which lines to touch. The store keeps a cache of the last text
 * between calls, and several tests depend on how it is reused or dropped. The last test covers the
 * helpers that trim text and lists.
 */
#include "core/timeline/timeline_file.hpp"

#include <gtest/gtest.h>

#include "core/project/doc_fixture.hpp"

namespace zazuv::timeline {
namespace {

// Fills only the three text fields and leaves the rest at their defaults, so comparing the result
// with an event read back also checks that no other key appeared.
StoredEvent tf_event(std::string id, std::string title, std::string when) {
  StoredEvent e;
  e.id = std::move(id);
  e.title = std::move(title);
  e.when = std::move(when);
  return e;
}

// Wraps the load, change and store round trip. The project opens with no documents, so
// timeline.yaml comes into being through put or through the first append.
class TimelineFileTest : public testing::DocProject {
 protected:
  void SetUp() override { open_with({}); }
  // Writes straight to disk without going through the store, so it stands for an edit made outside
  // the program; the next load has to notice it by itself.
  void put(std::string_view text) { testing::put_file(root() / "timeline.yaml", text); }
  std::string text() { return file("timeline.yaml"); }
  // A failed load is recorded as a non-fatal failure and yields an empty TimelineFile, so the test
  // goes on. Tests that expect a refusal call load_events_for_edit directly instead.
  TimelineFile load() {
    auto f = load_events_for_edit(store());
    EXPECT_TRUE(f) << f.error().message();
    return f ? *f : TimelineFile{};
  }
  // Loads afresh each time, so an append starts from what is on disk now and not from a
  // TimelineFile the test still holds.
  std::optional<std::string> append(const StoredEvent& e) {
    TimelineFile f = load();
    f.events.push_back(e);
    // The braces fill EventEdit by position, so a change to the order of its members has to be
    // followed here. The event goes in twice: at the end of f.events and in the edit.
    auto r = store_events(store(), f, {EventEdit::Kind::Append, e, {}, 0, {}});
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::nullopt;
  }
  std::optional<std::string> remove(std::string_view id) {
    TimelineFile f = load();
    // The event is taken out of the list and also named by id in the edit. An unknown id would
    // leave the list as it was, but the edit would still be sent.
    std::erase_if(f.events, [&](const StoredEvent& e) { return e.id == id; });
    EventEdit edit;
    edit.kind = EventEdit::Kind::Remove;
    edit.id = std::string(id);
    auto r = store_events(store(), f, edit);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::nullopt;
  }
};

TEST_F(TimelineFileTest, TheFirstEventStartsTheFile) {
  append(tf_event("ev000001", "Storm", "1850-03-05"));
  EXPECT_EQ(text(), "events:\n  - id: ev000001\n    title: Storm\n    when: 1850-03-05\n");
  EXPECT_EQ(load().events.size(), 1u);
}

TEST_F(TimelineFileTest, BlankLinesStayAndTheListFollows) {
  put("\n\n");
  EXPECT_TRUE(load().events.empty());
  append(tf_event("ev000001", "Storm", "1850"));
  // A bare 1850 is an integer in YAML, so the writer quotes a year on its own, while the full date
  // in the test above is written without quotes.
  EXPECT_EQ(text(), "\n\nevents:\n  - id: ev000001\n    title: Storm\n    when: '1850'\n");
}

TEST_F(TimelineFileTest, AnEmptyListWithItsCommentGrowsAndShrinksInPlace) {
  put("# my events\nevents: []  # none yet\nextra: 1\n");
  append(tf_event("ev000001", "Storm", "1850-03-05"));
  // Only the [] goes away: the comment stays on the key's line with its two spaces, and the item
  // is put between that line and the next key.
  EXPECT_EQ(text(), "# my events\nevents:  # none yet\n  - id: ev000001\n    title: Storm\n    when: 1850-03-05\nextra: 1\n");
  // The returned text holds the removed item in a form that parse_event_list turns back into an
  // equal event, so a removal can be reversed from it. With the last item gone, the list is
  // written as [] again.
  const auto removed = remove("ev000001");
  EXPECT_EQ(text(), "# my events\nevents: []  # none yet\nextra: 1\n");
  ASSERT_TRUE(removed);
  auto back = parse_event_list(*removed);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<StoredEvent>{tf_event("ev000001", "Storm", "1850-03-05")});
}

TEST_F(TimelineFileTest, CrLfCommentsAndUnknownKeysSurvive) {
  put("events:\r\n  - id: a1\r\n    title: One  # first\r\n    when: 1850-03-05\r\n    mood: grim\r\n\r\n"
      "  # between\r\n  - id: b2\r\n    title: Two\r\n    when: 1851-01-01\r\ntop: [x]\r\n");
  const TimelineFile before = load();
  ASSERT_EQ(before.events.size(), 2u);
  // A key the event type does not know is kept in the event's own other map; the unknown top-level
  // key is kept in the file's other map, checked at the end of this test.
  EXPECT_EQ(before.events[0].other.at("mood"), yaml::Generic::of_text("grim"));
  append(tf_event("c3", "Three", "1852-01-01"));
  EXPECT_EQ(text(),
            "events:\r\n  - id: a1\r\n    title: One  # first\r\n    when: 1850-03-05\r\n    mood: grim\r\n\r\n"
            "  # between\r\n  - id: b2\r\n    title: Two\r\n    when: 1851-01-01\r\n"
            "  - id: c3\r\n    title: Three\r\n    when: 1852-01-01\r\ntop: [x]\r\n");
  // Removing an item takes only its own lines. The comment that stood before b2 stays and now
  // stands before c3.
  remove("b2");
  EXPECT_EQ(text(),
            "events:\r\n  - id: a1\r\n    title: One  # first\r\n    when: 1850-03-05\r\n    mood: grim\r\n\r\n"
            "  # between\r\n  - id: c3\r\n    title: Three\r\n    when: 1852-01-01\r\ntop: [x]\r\n");

  TimelineFile f = load();
  f.events[0].title = "Uno";
  EventEdit edit;
  edit.kind = EventEdit::Kind::Replace;
  edit.event = f.events[0];
  ASSERT_TRUE(store_events(store(), f, edit));
  EXPECT_EQ(load(), f);
  EXPECT_NE(text().find("mood: grim\r\n"), std::string::npos);
  // Checks that the first line break is still CRLF: "events:" fills offsets 0 to 6, so the
  // carriage return is at 7 and the first line feed must be at 8.
  EXPECT_EQ(text().find("\n", 0), text().find("\r\n") + 1);
  EXPECT_EQ(load().other.at("top"), yaml::Generic::of_list({yaml::Generic::of_text("x")}));
}

TEST_F(TimelineFileTest, AReplaceEditsOnlyThatEventsLines) {
  // The text is cut into named pieces so that the expected results below can reuse them unchanged;
  // only the lines of b2 are spelled out again.
  const std::string head = "# the story's days\r\nevents:   # by hand\r\n\r\n  # the early ones\r\n";
  const std::string first = "  - id: a1\r\n    title: \"One\"  # first\r\n    when: '1850-03-05'\r\n";
  const std::string middle = "\r\n  # between\r\n";
  const std::string tail = "\r\n# after the list\r\ntop: [x]\r\n";
  put(head + first + middle +
      "  - id: b2\r\n    mood: grim   # unknown\r\n    title: 'Two'\r\n    when: \"1851-01-01\"\r\n" + tail);
  TimelineFile f = load();
  ASSERT_EQ(f.events.size(), 2u);
  f.events[1].title = "Deux";
  f.events[1].location = "Dock";
  EventEdit edit;
  edit.kind = EventEdit::Kind::Replace;
  // A Replace carries the whole new event and finds its item through the id inside it; edit.id is
  // filled in only for a Remove.
  edit.event = f.events[1];
  ASSERT_TRUE(store_events(store(), f, edit));
  // The other item, the comments, the blank lines and the quoting stay; the
  // changed key takes the new line and the new key follows the item's own.
  EXPECT_EQ(text(), head + first + middle +
                        "  - id: b2\r\n    mood: grim   # unknown\r\n    title: Deux\r\n    when: \"1851-01-01\"\r\n"
                        "    location: Dock\r\n" +
                        tail);
  EXPECT_EQ(load(), f);

  // A key that is gone is dropped on the item's own lines.
  f.events[1].location.reset();
  // edit.event is a copy, so it has to be taken again after f changes. Otherwise it would still
  // carry the location that f no longer has.
  edit.event = f.events[1];
  ASSERT_TRUE(store_events(store(), f, edit));
  EXPECT_EQ(text(), head + first + middle +
                        "  - id: b2\r\n    mood: grim   # unknown\r\n    title: Deux\r\n    when: \"1851-01-01\"\r\n" +
                        tail);
}

TEST_F(TimelineFileTest, AFlowListIsReplacedByTheBlockForm) {
  // The flow list closes on its second line, so the replacement has to cover both lines and still
  // leave the key after them alone.
  put("events: [{id: a1, title: One, when: 1850-03-05}\n  ]\nkeep: yes\n");
  append(tf_event("b2", "Two", "1851-01-01"));
  EXPECT_EQ(text(),
            "events:\n  - id: a1\n    title: One\n    when: 1850-03-05\n  - id: b2\n    title: Two\n    when: 1851-01-01\n"
            "keep: yes\n");
}

TEST_F(TimelineFileTest, NamesThatNeedQuotingReadBack) {
  // Each value would change meaning if written bare: a colon and space start a mapping, a space
  // and # start a comment, ] closes a flow list, and a leading dash and space start a list item.
  StoredEvent e = tf_event("ev1", "Frost, Early: #1", "1850-03-05");
  e.participants = {"Moon]", "Ann"};
  e.location = "- dock";
  append(e);
  EXPECT_EQ(load().events, std::vector<StoredEvent>{e});
}

TEST_F(TimelineFileTest, UnreadableFilesAreNotEdited) {
  put("events:\n  - id: a1\n    title: [x]\n    when: 1850\n");
  // Calls the loader directly because the load helper would report the refusal as a test failure.
  // The message must name the file and the path of the bad value, here events[0].title.
  const auto refused = load_events_for_edit(store());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("invalid request: timeline.yaml could not be read (events[0].title"))
      << refused.error().message();
  EXPECT_TRUE(refused.error().message().ends_with("); fix it by hand before adding events"));
  // Two more refusals: an event without a title, and a key given twice, which is refused rather
  // than settled by taking the first or the last value.
  put("events:\n  - id: a1\n    when: 1850\n");
  EXPECT_FALSE(load_events_for_edit(store()));
  put("events:\n  - id: a1\n    title: A\n    title: B\n    when: 1850\n");
  EXPECT_FALSE(load_events_for_edit(store()));
}

// What was read or written last is reused only for the same bytes: an
// outside edit of the same length, made within one clock tick, is read.
TEST_F(TimelineFileTest, AnOutsideEditIsSeenWhateverItsSizeAndTime) {
  put("events:\n  - id: a1\n    title: One\n    when: 1850\n");
  ASSERT_EQ(load().events.at(0).title, "One");
  append(tf_event("b2", "Two", "1851"));
  ASSERT_TRUE(store().timeline_cache);
  // After a store the cache holds the very bytes on disk, so the following load can compare the
  // texts to decide whether its events still apply.
  EXPECT_EQ(store().timeline_cache->text, text());
  EXPECT_EQ(load().events.size(), 2u);
  std::string outside = text();
  // One and Uno are both three bytes long and the old write time is put back below, so neither
  // size nor time shows the change; only comparing the bytes does.
  outside.replace(outside.find("One"), 3, "Uno");
  const auto before = std::filesystem::last_write_time(root() / "timeline.yaml");
  put(outside);
  std::filesystem::last_write_time(root() / "timeline.yaml", before);
  EXPECT_EQ(load().events.at(0).title, "Uno");
  // An unclosed list must fail even though the cache still holds an earlier good text, and the
  // failure must not stop the next good text from being read.
  put("events: [");
  EXPECT_FALSE(load_events_for_edit(store()));
  put("events:\n  - id: a1\n    title: One\n    when: 1850\n");
  EXPECT_EQ(load().events.at(0).title, "One");
}

TEST_F(TimelineFileTest, AnUnchangedTextIsNotWritten) {
  put("events:\n  - id: a1\n    title: One\n    when: 1850-03-05\n");
  TimelineFile f = load();
  EventEdit edit;
  edit.kind = EventEdit::Kind::Replace;
  edit.event = f.events[0];
  const int writes = fa->calls(testing::FaultOp::WriteFresh);
  // The replace carries the event just as it was loaded, so the text comes out the same. An
  // attempted write would meet this fault and raise the call count, which must stay where it was.
  fa->fail_times(testing::FaultOp::WriteFresh, 1, testing::busy_error());
  EXPECT_TRUE(store_events(store(), f, edit));
  EXPECT_EQ(fa->calls(testing::FaultOp::WriteFresh), writes);
  // No write used up the fault, so it has to be cleared by hand or it would hit the next write.
  fa->clear(testing::FaultOp::WriteFresh);
}

// Replacing one event, read again (and twice over, so the second edit
// starts from what the first kept): whatever shortcut the writer takes,
// the text on disk reads as the events it was given, and other items'
// lines stay as they were.
TEST_F(TimelineFileTest, AReplacedEventReadsBackInEveryShapeOfFile) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"plain", "events:\n  - id: a1\n    title: One\n    when: 1850\n  - id: b2\n    title: Two\n"
                "    when: 1851\n    notes: hi\n  - id: c3  # third\n    title: Three\n    when: 1852\n"},
      {"aliases", "events:\n  - id: a1\n    title: &t One\n    when: 1850\n  - id: b2\n    title: *t\n"
                  "    when: 1851\n    notes: hi\n  - id: c3\n    title: Three\n    when: 1852\n"},
      // Dropping the notes leaves the kept block scalar last in the item,
      // just before the blank lines between items.
      {"kept blank lines", "events:\n  - id: a1\n    title: One\n    when: 1850\n  - id: b2\n    title: Two\n"
                           "    when: 1851\n    extra: |+\n      x\n\n    notes: hi\n\n\n"
                           "  - id: c3\n    title: Three\n    when: 1852\n"},
      {"at column zero", "other: 1\nevents:\n- id: a1\n  title: One\n  when: 1850\n- id: b2\n  title: Two\n"
                         "  when: 1851\n  notes: hi\n- id: c3\n  title: Three\n  when: 1852\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.text);
    // The first pass changes the title and drops the notes; the second changes only the title,
    // starting from the text and cache that the first one left.
    for (const char* title : {"Deux", "Dos"}) {
      TimelineFile f = load();
      ASSERT_EQ(f.events.size(), 3u);
      f.events[1].title = title;
      f.events[1].notes.reset();
      EventEdit edit;
      edit.kind = EventEdit::Kind::Replace;
      edit.event = f.events[1];
      ASSERT_TRUE(store_events(store(), f, edit));
      // Parsing the text from disk does not go through the store, while load may be answered from
      // its cache. Checking both catches a cache that disagrees with the file.
      auto reread = parse_timeline_text(text());
      ASSERT_TRUE(reread) << text();
      EXPECT_EQ(*reread, f) << text();
      EXPECT_EQ(load(), f);
    }
    EXPECT_NE(text().find("c3"), std::string::npos);
  }
}

// A chain of replaces, each starting from the text and item places the one
// before it kept: every text written is the one the whole-text editor makes
// from the text before it, whatever the items' lines grow or shrink to.
TEST_F(TimelineFileTest, ChainedReplacesWriteWhatTheWholeTextEditorWrites) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"plain", "events:\n  - id: a1\n    title: One\n    when: 1850\n  - id: b2\n    title: Two\n    when: 1851\n"
                "  - id: c3\n    title: Three\n    when: 1852\n"},
      {"comments and blank lines", "# days\nevents:  # all\n\n  - id: a1\n    title: One  # first\n    when: 1850\n"
                                   "  # between\n\n  - id: b2\n    title: Two\n    mood: grim\n    when: 1851\n"
                                   "    # inside\n    notes: hi\n\n  - id: c3\n    title: Three\n    when: 1852\n"
                                   "\n# after\nother: [x]\n"},
      {"crlf", "events:\r\n  - id: a1\r\n    title: One\r\n    when: 1850\r\n  - id: b2\r\n    title: Two\r\n"
               "    when: 1851\r\n  - id: c3\r\n    title: Three\r\n    when: 1852\r\n"},
      {"at column zero", "events:\n- id: a1\n  title: One\n  when: 1850\n- id: b2\n  title: Two\n  when: 1851\n"
                         "- id: c3\n  title: Three\n  when: 1852\nafter: 1\n"},
      {"no last line break", "events:\n  - id: a1\n    title: One\n    when: 1850\n  - id: b2\n    title: Two\n"
                             "    when: 1851\n  - id: c3\n    title: Three\n    when: '1852'"},
      {"block scalar", "events:\n  - id: a1\n    title: One\n    when: 1850\n  - id: b2\n    title: Two\n"
                       "    when: 1851\n    notes: |\n      line one\n      line two\n  - id: c3\n    title: Three\n"
                       "    when: 1852\n"},
  };
  // Item, then what changes: a title, a new key, a key dropped again.
  const std::pair<std::size_t, int> steps[] = {{1, 0}, {1, 1}, {0, 1}, {2, 0}, {1, 2}, {0, 2}, {2, 1}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.text);
    int round = 0;
    for (const auto& [at, change] : steps) {
      SCOPED_TRACE(round);
      TimelineFile f = load();
      ASSERT_EQ(f.events.size(), 3u);
      // A reference into f, so the change made through it reaches both the list and the copy
      // placed in the edit.
      StoredEvent& e = f.events[at];
      if (change == 0) e.title = "Title " + std::to_string(++round);
      if (change == 1) e.location = "Place " + std::to_string(++round);
      if (change == 2) {
        e.location.reset();
        e.notes.reset();
        ++round;
      }
      EventEdit edit;
      edit.kind = EventEdit::Kind::Replace;
      edit.event = e;
      // Has to be read before the store, since the expected text is worked out from what was on
      // disk until then.
      const std::string before = text();
      const auto expected = edit_events_in_place(before, edit);
      ASSERT_TRUE(expected);
      // Checks the expected text itself first, so that a match below means a right result and not
      // two editors making the same mistake.
      ASSERT_TRUE(text_reparses_to(f, expected->text)) << expected->text;
      ASSERT_TRUE(store_events(store(), f, edit));
      EXPECT_EQ(text(), expected->text);
      EXPECT_EQ(load(), f);
    }
    ASSERT_TRUE(store().timeline_cache);
    // Equal texts alone would not show which way the writer took; the item places still being kept
    // after the last step does.
    EXPECT_TRUE(store().timeline_cache->spans) << "the replaces went through the whole text";
  }
}

TEST(TimelineCleaners, TextsAndLists) {
  EXPECT_EQ(clean_text(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(clean_text(std::string("  \t")).value(), std::nullopt);
  // The limit of 4,000 applies after trimming: 4,002 characters go in and 4,000 are accepted,
  // while 4,001 without blanks are refused. Text that is only blanks becomes no text at all, not
  // an error.
  EXPECT_EQ(clean_text(" " + std::string(4000, 'a') + " ").value()->size(), 4000u);
  EXPECT_EQ(clean_text(std::string(4001, 'a')).error(), CoreError::Invalid("that text is too long"));
  // Entries are trimmed before they are compared, so " Ann" and "Ann" count as one, which keeps
  // its first place; blank entries are dropped.
  EXPECT_EQ(clean_list({" Ann", "", "Bob ", "Ann", "   "}), (std::vector<std::string>{"Ann", "Bob"}));
}

}  // namespace
}  // namespace zazuv::timeline
