/*
 * Checks two sides of reading plot settings: looking up a built-in beat template by id, and
 * turning a loosely typed YAML value into a PlotConfig. The reading tests parse inline YAML into a
 * local value and pass its address to read_plot_config. Settings that can't be used come back as
 * an absent structure or a dropped entry, so the assertions look at what survives. The last test
 * spells out each template's beats, so changing a template means changing that table too.
 */
#include "core/plot/plot_config.hpp"

#include <gtest/gtest.h>

#include "base/yaml/reader.hpp"

namespace zazuv::plot {
namespace {

// The text has to be valid YAML, because the parsed value is dereferenced to build the Generic.
yaml::Generic value_of(std::string_view text) {
  auto v = yaml::parse(text);
  EXPECT_TRUE(v) << text;
  return yaml::to_generic(*v);
}

TEST(BeatTemplates, CarriedInTheProgram) {
  auto three = template_beats("three-act");
  ASSERT_TRUE(three);
  ASSERT_EQ(three->size(), 7u);
  EXPECT_EQ(three->front(), (BeatDef{"setup", std::nullopt, 0, 25}));
  EXPECT_EQ(three->back(), (BeatDef{"resolution", std::nullopt, 95, 100}));
  EXPECT_EQ(template_beats("save-the-cat")->size(), 15u);
  EXPECT_EQ(template_beats("heros-journey")->size(), 12u);
  EXPECT_EQ(template_beats("seven-point")->size(), 7u);
  // Lookup is exact: a capital letter or a leading blank already misses. "custom" is no template
  // either, as its beats come from the file.
  EXPECT_FALSE(template_beats("Three-act"));
  EXPECT_FALSE(template_beats(" three-act"));
  EXPECT_FALSE(template_beats("custom"));
}

TEST(ReadPlotConfig, TemplatesCustomBeatsAndColumns) {
  EXPECT_EQ(read_plot_config(nullptr), PlotConfig{});
  yaml::Generic null_plot;
  EXPECT_EQ(read_plot_config(&null_plot), PlotConfig{});
  yaml::Generic number = value_of("3");
  EXPECT_EQ(read_plot_config(&number), PlotConfig{});

  // With a template chosen, the structure takes the template's 7 beats and the file's own list
  // lands in custom_beats. Of the four columns two survive: the second c1 loses to the first, the
  // one without an id is dropped, and the blank title of c2 reads as none.
  yaml::Generic with_template = value_of(
      "structure: three-act\n"
      "beats: [{ id: a, name: A, at: 0 }]\n"
      "columns:\n"
      "- { id: c1, title: One, parent: f1 }\n"
      "- { id: c1, parent: f2 }\n"
      "- { id: c2, parent: f2, title: '  ', after: c1 }\n"
      "- { title: no-id }\n");
  PlotConfig c = read_plot_config(&with_template);
  ASSERT_TRUE(c.structure);
  EXPECT_EQ(c.structure->template_, "three-act");
  EXPECT_EQ(c.structure->beats.size(), 7u);
  ASSERT_TRUE(c.custom_beats);
  EXPECT_EQ(*c.custom_beats, (std::vector<BeatDef>{{"a", "A", 0, std::nullopt}}));
  ASSERT_EQ(c.columns.size(), 2u);
  EXPECT_EQ(c.columns[0], (PlotColumn{"c1", "One", "f1", std::nullopt}));
  EXPECT_EQ(c.columns[1], (PlotColumn{"c2", std::nullopt, "f2", "c1"}));

  // Two of five beats survive: `open` may end where it starts, and `end` may sit at 100. The
  // repeated `open`, `late` (ends at 20, before its start at 30) and the capitalised `Bad` are
  // dropped.
  yaml::Generic custom = value_of(
      "structure: custom\n"
      "beats:\n"
      "- { id: open, name: Open, at: 0, end: 0 }\n"
      "- { id: open, name: Again, at: 5 }\n"
      "- { id: late, name: Late, at: 30, end: 20 }\n"
      "- { id: Bad, name: B, at: 1 }\n"
      "- { id: end, name: End, at: 100 }\n");
  c = read_plot_config(&custom);
  ASSERT_TRUE(c.structure);
  EXPECT_EQ(c.structure->template_, "custom");
  ASSERT_EQ(c.structure->beats.size(), 2u);
  EXPECT_EQ(c.structure->beats[1].id, "end");
  EXPECT_FALSE(c.custom_beats);

  // The only beat has no name and is dropped, and a custom structure left without beats reads as
  // no structure.
  yaml::Generic broken = value_of("structure: custom\nbeats: [{ id: x, at: 1 }]\n");
  EXPECT_FALSE(read_plot_config(&broken).structure);
  yaml::Generic unknown = value_of("structure: five-act\n");
  EXPECT_FALSE(read_plot_config(&unknown).structure);
}

}  // namespace
}  // namespace zazuv::plot

namespace zazuv::plot {
namespace {

// The carried templates beat by beat: id, at, end (-1 for a point beat).
TEST(BeatTemplates, HoldExactlyTheirBeats) {
  struct Row {
    std::string_view id;
    double at;
    double end;
  };
  // Rows are compared by index, so order counts. It is not always sorted by position: in
  // save-the-cat, theme-stated at 5 comes before setup at 1.
  const std::vector<std::pair<std::string_view, std::vector<Row>>> want = {
      {"three-act",
       {{"setup", 0, 25}, {"inciting-incident", 12, -1}, {"plot-point-1", 25, -1}, {"midpoint", 50, -1},
        {"plot-point-2", 75, -1}, {"climax", 88, -1}, {"resolution", 95, 100}}},
      {"save-the-cat",
       {{"opening-image", 0, 1}, {"theme-stated", 5, -1}, {"setup", 1, 10}, {"catalyst", 10, -1},
        {"debate", 10, 20}, {"break-into-two", 20, -1}, {"b-story", 22, -1}, {"fun-and-games", 20, 50},
        {"midpoint", 50, -1}, {"bad-guys-close-in", 50, 75}, {"all-is-lost", 75, -1},
        {"dark-night-of-the-soul", 75, 80}, {"break-into-three", 80, -1}, {"finale", 80, 99},
        {"final-image", 99, 100}}},
      {"heros-journey",
       {{"ordinary-world", 0, 10}, {"call-to-adventure", 10, -1}, {"refusal-of-the-call", 15, -1},
        {"meeting-the-mentor", 20, -1}, {"crossing-the-threshold", 25, -1}, {"tests-allies-enemies", 25, 45},
        {"approach", 45, -1}, {"ordeal", 50, -1}, {"reward", 60, -1}, {"road-back", 75, -1},
        {"resurrection", 90, -1}, {"return-with-the-elixir", 95, 100}}},
      {"seven-point",
       {{"hook", 0, -1}, {"plot-turn-1", 15, -1}, {"pinch-1", 35, -1}, {"midpoint", 50, -1}, {"pinch-2", 65, -1},
        {"plot-turn-2", 85, -1}, {"resolution", 98, -1}}},
  };
  for (const auto& [id, rows] : want) {
    auto beats = template_beats(id);
    ASSERT_TRUE(beats) << id;
    ASSERT_EQ(beats->size(), rows.size()) << id;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Only a negative end means none; an end of 0 would stay a real end.
      const std::optional<double> end = rows[i].end < 0 ? std::nullopt : std::optional<double>(rows[i].end);
      EXPECT_EQ((*beats)[i], (BeatDef{std::string(rows[i].id), std::nullopt, rows[i].at, end})) << id << " " << i;
    }
  }
}

}  // namespace
}  // namespace zazuv::plot
