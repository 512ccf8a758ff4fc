#pragma once
// The JSON form of the plot settings: the structure and its beats, the plot
// columns, and the writer's own beats, sent inside `ProjectInfo` and read
// back by `plot_set`.

#include <type_traits>

#include "base/json/record.hpp"
#include "core/project/records/plot_records.hpp"

namespace zazuv {

// `at` is a percentage of the book; a value that is not finite is written
// as null (and then no longer reads as a beat).
constexpr auto json_record(std::type_identity<BeatDef>) {
  return json::record<BeatDef>("BeatDef", json::field("id", &BeatDef::id), json::field("name", &BeatDef::name),
                               json::field("at", &BeatDef::at), json::field("end", &BeatDef::end));
}

constexpr auto json_record(std::type_identity<PlotStructure>) {
  return json::record<PlotStructure>("PlotStructure", json::field("template", &PlotStructure::template_),
                                     json::field("beats", &PlotStructure::beats));
}

constexpr auto json_record(std::type_identity<PlotColumn>) {
  return json::record<PlotColumn>("PlotColumn", json::field("id", &PlotColumn::id),
                                  json::field("title", &PlotColumn::title), json::field("parent", &PlotColumn::parent),
                                  json::field("after", &PlotColumn::after));
}

// `structure` is null when the project has none; `custom_beats` is left out
// when there are none.
constexpr auto json_record(std::type_identity<PlotConfig>) {
  return json::record<PlotConfig>("PlotConfig", json::field("structure", &PlotConfig::structure),
                                  json::field("columns", &PlotConfig::columns),
                                  json::field("custom_beats", &PlotConfig::custom_beats).defaulted().omit_absent());
}

}  // namespace zazuv
