#include "core/plot/plot_config.hpp"

#include <gtest/gtest.h>

#include "base/yaml/reader.hpp"

namespace zazuv::plot {
namespace {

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

  yaml::Generic broken = value_of("structure: custom\nbeats: [{ id: x, at: 1 }]\n");
  EXPECT_FALSE(read_plot_config(&broken).structure);
  yaml::Generic unknown = value_of("structure: five-act\n");
  EXPECT_FALSE(read_plot_config(&unknown).structure);
}

}  // namespace
}  // namespace zazuv::plot
