/*
 * Pins the JSON form of the project-wide records: the project info, the snapshot around it, the
 * plot configuration and the patch for codex kinds. One helper builds a filled project info, which
 * the info and snapshot tests write out and compare as text or by leading keys. The plot and patch
 * tests work mainly in the other direction, checking which fields may be missing and which message
 * a bad value gives.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "support/json_check.hpp"

#include "core/project/records/project_info.hpp"

namespace zazuv {
namespace {

using testing::parsed;
using testing::outcome;

// Several fields are left alone on purpose of showing defaults: the expected text has format 1,
// lang "en", unit "words" and a null synopsis that are not set here.
ProjectInfo sample_info() {
  ProjectInfo p;
  p.id = "p1";
  p.title = "The Long Rain";
  p.root = "/books/rain";
  p.targets.project = 90000;
  p.labels = {TagDef{"scene", std::nullopt, Ink::ai}};
  p.statuses = {TagDef{"draft", "Draft", Ink::kaki}};
  p.fields = {FieldDef{"pov", std::nullopt, FieldType::codex_ref, {}, true}};
  p.plotlines = {PlotlineDef{"a", "Main", PlotlineInk::koke}, PlotlineDef{"b", std::nullopt, std::nullopt}};
  p.logline = "Rain falls.";
  p.plot.columns = {PlotColumn{"c1", std::nullopt, "f1", std::nullopt}};
  p.codex_kinds = {CodexKindDef{"ships", "ships", Ink::nezumi, false}};
  return p;
}

TEST(ProjectInfoRecordsTest, InfoIsWrittenInDeclarationOrder) {
  // Unset values follow two rules in one record: the plot's structure is written as null, while
  // its custom_beats and the color of plotline b leave no key at all.
  EXPECT_EQ(json::to_json(sample_info()),
            R"({"id":"p1","title":"The Long Rain","format":1,"root":"/books/rain","lang":"en",)"
            R"("targets":{"project":90000,"session":null,"unit":"words"},)"
            R"("labels":[{"id":"scene","name":null,"color":"ai"}],)"
            R"("statuses":[{"id":"draft","name":"Draft","color":"kaki"}],)"
            R"("fields":[{"key":"pov","name":null,"type":"codex-ref","options":[],"reserved":true}],)"
            R"("plotlines":[{"id":"a","name":"Main","color":"koke"},{"id":"b","name":null}],)"
            R"("logline":"Rain falls.","synopsis":null,)"
            R"("plot":{"structure":null,"columns":[{"id":"c1","title":null,"parent":"f1","after":null}]},)"
            R"("codex_kinds":[{"id":"ships","name":"ships","color":"nezumi","listed":false}]})");
}

TEST(ProjectInfoRecordsTest, SnapshotLeavesOutAMissingOpenContext) {
  ProjectSnapshot s{std::nullopt, sample_info(), {}};
  auto v = parsed(json::to_json(s));
  // The exact size proves that "open" is gone and not null, and it guards the two index accesses
  // that follow.
  ASSERT_EQ(v.as_object().size(), 2u);
  EXPECT_EQ(v.as_object()[0].key, "project");
  EXPECT_EQ(v.as_object()[1].key, "tree");
  s.open = ProjectOpenContext{"4", OpenBinding::unknown};
  EXPECT_TRUE(json::to_json(s).starts_with(R"({"open":{"instance":"4","binding":"unknown"},"project":{"id":"p1",)"));
  CodexKindMade made{"ships", sample_info()};
  EXPECT_TRUE(json::to_json(made).starts_with(R"({"id":"ships","project":{"id":"p1","title":)"));
}

TEST(ProjectInfoRecordsTest, PlotRecords) {
  PlotConfig c;
  c.structure = PlotStructure{"custom", {BeatDef{"open", "Opening", 0, std::nullopt}, BeatDef{"mid", std::nullopt, 50.5, 60}}};
  // JSON has no form for NaN, so it is written as null. Reading refuses a null "at", as checked
  // below, so such a beat cannot be read back.
  c.custom_beats = std::vector<BeatDef>{BeatDef{"x", std::nullopt, std::nan(""), std::nullopt}};
  EXPECT_EQ(json::to_json(c),
            R"({"structure":{"template":"custom","beats":[{"id":"open","name":"Opening","at":0.0,"end":null},)"
            R"({"id":"mid","name":null,"at":50.5,"end":60.0}]},"columns":[],)"
            R"("custom_beats":[{"id":"x","name":null,"at":null,"end":null}]})");
  auto no_structure = json::read<PlotConfig>(parsed(R"({"columns":[]})"));
  ASSERT_TRUE(no_structure);
  EXPECT_FALSE(no_structure->structure);
  EXPECT_FALSE(no_structure->custom_beats);
  EXPECT_EQ(outcome<PlotConfig>(R"({"structure":null})"), "missing field `columns`");
  // The column also lacks a title, which is declared before parent, yet the error names parent:
  // title is optional.
  EXPECT_EQ(outcome<PlotConfig>(R"({"columns":[{"id":"c"}]})"), "missing field `parent`");
  EXPECT_EQ(outcome<PlotConfig>(R"({"columns":[],"structure":{"template":"save-the-cat"}})"), "missing field `beats`");
  EXPECT_EQ(outcome<BeatDef>(R"({"id":"b","at":"10"})"), R"(invalid type: string "10", expected f64)");
  EXPECT_EQ(outcome<BeatDef>(R"({"id":"b","at":null})"), "invalid type: null, expected f64");
  // A whole number is accepted and widened to 12.0, but a number inside a string is not.
  auto beat = json::read<BeatDef>(parsed(R"({"id":"b","at":12})"));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->at, 12.0);
  // Plotlines have their own color set: seiji exists here but not in Ink, while akari and shu
  // exist just in Ink.
  EXPECT_EQ(outcome<PlotlineDef>(R"({"id":"a","color":"red"})"),
            "unknown variant `red`, expected one of `ai`, `fuji`, `koke`, `kaki`, `kuchiba`, `seiji`, `nezumi`");
  EXPECT_EQ(outcome<std::vector<PlotlineDef>>(R"([{"name":"x"}])"), "missing field `id`");
}

TEST(ProjectInfoRecordsTest, CodexKindPatch) {
  auto empty = json::read<CodexKindPatch>(parsed("{}"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->name);
  EXPECT_FALSE(empty->color);
  auto set = json::read<CodexKindPatch>(parsed(R"({"color":"fuji"})"));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->color, Ink::fuji);
  EXPECT_EQ(outcome<CodexKindPatch>(R"({"name":1})"), "invalid type: integer `1`, expected a string");
  // The array form needs both elements, although the object form may leave out either one.
  EXPECT_EQ(outcome<CodexKindPatch>(R"(["n"])"), "invalid length 1, expected struct CodexKindPatch with 2 elements");
}

}  // namespace
}  // namespace zazuv
