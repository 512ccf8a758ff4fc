/*
 * Exercises the functions that store plot settings, plotlines and book texts by editing the
 * project's zazuv.yaml. Each test sets up a project from literal YAML, calls a store function,
 * then compares the file text or reads the settings back. Most text checks are exact, because
 * comments, unknown keys and line endings around an edit have to survive it. The file and the
 * loaded config must start from the same text, which the fixture takes care of.
 */
#include "core/plot/plot_edit.hpp"

#include <gtest/gtest.h>

#include "core/plot/plot_config.hpp"
#include "core/project/binder_fixture.hpp"
#include "core/project/project_file/project_readers.hpp"

namespace zazuv::plot {
namespace {

// The folder is made before the file is written, so its id is at hand as a valid column parent.
// text() reads the file while plot() reads the loaded config, so using both shows that a store
// call updated each of them.
struct PlotProject : testing::BinderProject {
  std::string part;  // a manuscript folder
  explicit PlotProject(std::string_view file) {
    part = testing::make_node(*this, manuscript(), NodeKind::folder, "Part One");
    put_text(file);
  }
  // Writes the file and replaces the loaded config from the same text, so a test can start over in
  // mid-run. The text has to parse, as the result is dereferenced.
  void put_text(std::string_view file) {
    put("zazuv.yaml", file);
    store().config = *format::parse_project_config(file);
  }
  std::string text() { return read("zazuv.yaml"); }
  // Without a plot key this passes null, which reads as an empty PlotConfig.
  PlotConfig plot() { return read_plot_config(store().config.extra.contains("plot") ? &store().config.extra.at("plot") : nullptr); }
};

BeatDef beat(std::string id, std::optional<std::string> name, double at, std::optional<double> end = std::nullopt) {
  return {std::move(id), std::move(name), at, end};
}

PlotConfig custom(std::vector<BeatDef> beats) { return {PlotStructure{"custom", std::move(beats)}, {}, {}}; }
// The beats stay empty here; reading the stored template id back fills them in.
PlotConfig with_template(std::string id) { return {PlotStructure{std::move(id), {}}, {}, {}}; }

// Returns an empty string when the call succeeded, so comparing with a real message fails as well.
std::string invalid_message(const Result<void>& r) {
  EXPECT_FALSE(r);
  if (r) return "";
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
  return r.error().message();
}

TEST(StorePlot, TemplateStructureIsInsertedAfterItsAnchor) {
  // The new block lands after labels and before lang, and takes over the file's CRLF line endings.
  PlotProject p("id: p\r\ntitle: T # mine\r\nlabels:\r\n- scene\r\nlang: en\r\n");
  ASSERT_TRUE(store_plot(p.store(), with_template("three-act")));
  EXPECT_EQ(p.text(), "id: p\r\ntitle: T # mine\r\nlabels:\r\n- scene\r\nplot:\r\n  structure: three-act\r\nlang: en\r\n");
  ASSERT_TRUE(p.plot().structure);
  EXPECT_EQ(p.plot().structure->beats.size(), 7u);
  // The same settings again write nothing.
  const int writes = p.fa->calls(testing::FaultOp::WriteFresh);
  ASSERT_TRUE(store_plot(p.store(), with_template("three-act")));
  EXPECT_EQ(p.fa->calls(testing::FaultOp::WriteFresh), writes);
}

TEST(StorePlot, CustomBeatsStayInTheFileWhenATemplateIsChosen) {
  PlotProject p("id: p\nplot: # the plot\n  structure: three-act\n  # mine\n  note: keep\n");
  // The beats go right below structure, ahead of the `# mine` comment, and the unknown key `note`
  // stays. Numbers are written as short as they go: 25, but 99.5.
  ASSERT_TRUE(store_plot(p.store(), custom({beat("setup", "Setup", 0, 25), beat("end", "The End", 99.5)})));
  EXPECT_EQ(p.text(),
            "id: p\nplot: # the plot\n  structure: custom\n  beats:\n"
            "    - { id: setup, name: Setup, at: 0, end: 25 }\n"
            "    - { id: end, name: The End, at: 99.5 }\n"
            "  # mine\n  note: keep\n");
  const std::string custom_text = p.text();
  // Only the structure line changes. The beats left in the file are then read as custom_beats, and
  // sending those back as a custom structure restores the earlier text exactly.
  ASSERT_TRUE(store_plot(p.store(), with_template("seven-point")));
  EXPECT_EQ(p.text(),
            "id: p\nplot: # the plot\n  structure: seven-point\n  beats:\n"
            "    - { id: setup, name: Setup, at: 0, end: 25 }\n"
            "    - { id: end, name: The End, at: 99.5 }\n"
            "  # mine\n  note: keep\n");
  PlotConfig now = p.plot();
  ASSERT_TRUE(now.custom_beats);
  EXPECT_EQ(now.custom_beats->size(), 2u);
  EXPECT_EQ(now.structure->template_, "seven-point");
  // Back to custom: "custom" without beats is refused, with beats written.
  EXPECT_EQ(invalid_message(store_plot(p.store(), custom({}))), "invalid request: a custom structure needs a beat");
  ASSERT_TRUE(store_plot(p.store(), custom(*now.custom_beats)));
  EXPECT_EQ(p.text(), custom_text);
}

TEST(StorePlot, RefusalsNameTheFirstFault) {
  PlotProject p("id: p\n");
  struct Case {
    PlotConfig plot;
    std::string_view message;
  };
  // An end before its start (30 to 20) gets the same message as a position beyond 100. The last
  // case has no message because it is accepted: the manuscript root itself may be a column's
  // parent.
  const Case cases[] = {
      {with_template("Three-act"), "unknown structure template `Three-act`"},
      {custom({beat("Setup", "S", 0)}), "`Setup` is not a beat id"},
      {custom({beat("a", "A", 0), beat("a", "B", 1)}), "beat `a` is listed twice"},
      {custom({beat("a", "  ", 0)}), "beat `a` has no name"},
      {custom({beat("a", std::nullopt, 0)}), "beat `a` has no name"},
      {custom({beat("a", "A", 30, 20)}), "beat `a`: at/end out of 0\u2013100"},
      {custom({beat("a", "A", 100.5)}), "beat `a`: at/end out of 0\u2013100"},
      {{std::nullopt, {{"c", {}, "nowhere", {}}}, {}}, "column parent `nowhere` is not a manuscript folder"},
      {{std::nullopt, {{"c", {}, p.part, {}}, {"c", {}, p.part, {}}}, {}}, "column `c` is listed twice"},
      {{std::nullopt, {{"c", {}, p.manuscript(), {}}}, {}}, ""},
  };
  for (const Case& c : cases) {
    auto r = store_plot(p.store(), c.plot);
    if (c.message.empty()) {
      EXPECT_TRUE(r);
      continue;
    }
    EXPECT_EQ(invalid_message(r), "invalid request: " + std::string(c.message));
  }
  // Edge positions are valid.
  EXPECT_TRUE(store_plot(p.store(), custom({beat("a", "A", 0, 0), beat("b", "B", 100)})));
}

TEST(StorePlot, ColumnsGetIdsAndKeepTheirFolder) {
  PlotProject p("id: p\n");
  PlotConfig plot;
  // Empty ids are replaced by distinct 8-character ones, and a blank title is stored as none. The
  // `after` value is kept although no column here has the id "x".
  plot.columns = {{"", "  ", p.part, {}}, {"", "Two", p.part, "x"}};
  ASSERT_TRUE(store_plot(p.store(), plot));
  const auto columns = p.plot().columns;
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].id.size(), 8u);
  EXPECT_NE(columns[0].id, columns[1].id);
  EXPECT_EQ(columns[0].title, std::nullopt);
  EXPECT_EQ(columns[1].after, "x");
  EXPECT_NE(p.text().find("  columns:\n    - { id: " + columns[0].id + ", parent: " + p.part + " }\n"),
            std::string::npos);

  // A column whose folder went to the trash can be sent again; a new one
  // under that folder is refused.
  p.store().index.entries.at(p.part).in_trash = true;
  PlotConfig again;
  again.columns = columns;
  EXPECT_TRUE(store_plot(p.store(), again));
  // The two stored columns still pass with their folder in the trash, so adding this one is what
  // makes the whole list fail.
  again.columns.push_back({"new", {}, p.part, {}});
  EXPECT_FALSE(store_plot(p.store(), again));
}

TEST(StorePlot, RemovingEverythingRemovesTheKey) {
  PlotProject p("id: p\nplot:\n  # the structure\n  structure: three-act\n  # columns\n  columns: []\nlang: en\n");
  // With no other key left in the block, plot goes away along with the comments inside it.
  ASSERT_TRUE(store_plot(p.store(), PlotConfig{}));
  EXPECT_EQ(p.text(), "id: p\nlang: en\n");
  EXPECT_FALSE(p.store().config.extra.contains("plot"));

  p.put_text("id: p\nplot:\n  # the structure\n  structure: three-act\n  zoom: 2\n");
  // The unknown key `zoom` keeps the block alive, and the comment that stood above structure ends
  // up below it.
  ASSERT_TRUE(store_plot(p.store(), PlotConfig{}));
  EXPECT_EQ(p.text(), "id: p\nplot:\n  zoom: 2\n  # the structure\n");
}

TEST(StorePlot, AnUnchangedItemKeepsItsLines) {
  PlotProject p("id: p\nplot:\n  structure: custom\n  beats:\n    - id: a   # first\n      name: 'A'\n      at: 0\n    - {id: b, name: B, at: 5, mood: dark}\n");
  // Beat a has the same values, so its three lines and comment stay. Beat b has a new name and is
  // rewritten in one-line form, still carrying the unknown `mood`.
  ASSERT_TRUE(store_plot(p.store(), custom({beat("a", "A", 0), beat("b", "Bee", 5)})));
  EXPECT_EQ(p.text(),
            "id: p\nplot:\n  structure: custom\n  beats:\n    - id: a   # first\n      name: 'A'\n      at: 0\n"
            "    - { id: b, name: Bee, at: 5, mood: dark }\n");
  // Items at their key's own column inside the block are written anew, in
  // place, and read back.
  p.put_text("id: p\nplot:\n  structure: custom\n  beats:\n  - {id: a, name: A, at: 0}\nlang: en\n");
  ASSERT_TRUE(store_plot(p.store(), custom({beat("a", "A", 0), beat("b", "B", 5)})));
  EXPECT_EQ(p.text(),
            "id: p\nplot:\n  structure: custom\n  beats:\n    - { id: a, name: A, at: 0 }\n"
            "    - { id: b, name: B, at: 5 }\nlang: en\n");
}

TEST(StorePlotlines, KeepsOldItemsAndChecksTheNewList) {
  PlotProject p("id: p\nstatuses: [todo]\nplotlines: # threads\n- 'main'  # the main one\n- {color: koke, id: love, extra: 1}  # hers\nlang: en\n");
  // A bare 'main' equals an item with only an id, and key order does not matter, so this list
  // matches the file and the text stays as it is.
  std::vector<PlotlineInput> same = {{"main", {}, {}}, {"love", {}, "koke"}};
  const std::string before = p.text();
  ASSERT_TRUE(store_plotlines(p.store(), same));
  EXPECT_EQ(p.text(), before);
  // Items are matched by id, not position: `main` moves down with its quotes and comment. `love`
  // gains a name, so it is rewritten with id first, keeping `extra` and its trailing comment.
  ASSERT_TRUE(store_plotlines(p.store(), {{"love", "Love", "koke"}, {"main", {}, {}}, {"x", {}, "seiji"}}));
  EXPECT_EQ(p.text(),
            "id: p\nstatuses: [todo]\nplotlines: # threads\n- { id: love, name: Love, color: koke, extra: 1 }  # hers\n"
            "- 'main'  # the main one\n- { id: x, color: seiji }\nlang: en\n");
  const auto read = format::read_plotlines(p.store().config);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].name, "Love");

  struct Case {
    std::vector<PlotlineInput> list;
    std::string message;
  };
  const Case cases[] = {
      {{{"  ", {}, {}}}, "`  ` is not a plotline id"},
      {{{std::string(65, 'a'), {}, {}}}, "`" + std::string(65, 'a') + "` is not a plotline id"},
      {{{"a\nb", {}, {}}}, "`a\nb` is not a plotline id"},
      {{{"a", {}, {}}, {"a", {}, {}}}, "plotline `a` is listed twice"},
      {{{"a", " ", {}}}, "plotline `a` has a blank or multi-line name"},
      {{{"a", {}, "Ai"}}, "plotline `a` has the color `Ai`; use one of ai, fuji, koke, kaki, kuchiba, seiji, nezumi"},
  };
  const std::string now = p.text();
  for (const Case& c : cases) EXPECT_EQ(invalid_message(store_plotlines(p.store(), c.list)), "invalid request: " + c.message);
  // None of the refused lists left a trace in the file.
  EXPECT_EQ(p.text(), now);
  // An id may be 64 characters long, while 65 was refused above. Capitals are allowed, unlike in
  // beat ids.
  EXPECT_TRUE(store_plotlines(p.store(), {{std::string(64, 'a'), {}, {}}, {"A", {}, {}}}));
  // An empty list removes the plotlines key as a whole instead of writing an empty one.
  ASSERT_TRUE(store_plotlines(p.store(), {}));
  EXPECT_EQ(p.text(), "id: p\nstatuses: [todo]\nlang: en\n");
}

BookPatch book(json::Tristate<std::string> logline, json::Tristate<std::string> synopsis) { return {logline, synopsis}; }

// A patch field has three states: unset leaves the line alone, null removes it, and a value sets
// it. That is why the synopsis and its comment come through the first call untouched.
TEST(StoreBook, EditsOnlyTheFieldsThePatchCarries) {
  using T = json::Tristate<std::string>;
  PlotProject p("id: p\ntitle: T\nsynopsis: Old # s\nlang: en\n");
  // The value is trimmed before it is written, and the new logline goes between title and
  // synopsis.
  ASSERT_TRUE(store_book(p.store(), book(T::of("  It's a tale  "), T{})));
  EXPECT_EQ(p.text(), "id: p\ntitle: T\nlogline: \"It's a tale\"\nsynopsis: Old # s\nlang: en\n");
  // Null takes the whole line, including its trailing comment, which does not return when a new
  // synopsis is set next.
  ASSERT_TRUE(store_book(p.store(), book(T{}, T::null_value())));
  EXPECT_EQ(p.text(), "id: p\ntitle: T\nlogline: \"It's a tale\"\nlang: en\n");
  ASSERT_TRUE(store_book(p.store(), book(T{}, T::of("New"))));
  EXPECT_EQ(p.text(), "id: p\ntitle: T\nlogline: \"It's a tale\"\nsynopsis: New\nlang: en\n");
  // Both `\n` and a lone `\r` count as line breaks, and the message names the field at fault.
  EXPECT_EQ(invalid_message(store_book(p.store(), book(T::of("a\nb"), T{}))), "invalid request: the logline has a line break");
  EXPECT_EQ(invalid_message(store_book(p.store(), book(T{}, T::of("a\rb")))), "invalid request: the synopsis has a line break");

  // A logline that is not text counts as absent: clearing it changes nothing.
  p.put_text("id: p\nlogline: 42\n");
  ASSERT_TRUE(store_book(p.store(), book(T::null_value(), T{})));
  EXPECT_EQ(p.text(), "id: p\nlogline: 42\n");
  // A quoted old value with blanks around its text is written again trimmed.
  p.put_text("id: p\nlogline: ' x '\n");
  ASSERT_TRUE(store_book(p.store(), book(T::of("x"), T{})));
  EXPECT_EQ(p.text(), "id: p\nlogline: x\n");
}

}  // namespace
}  // namespace zazuv::plot
