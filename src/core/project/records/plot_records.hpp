#pragma once
// The plot settings of a book: its structure with the beats, the plot
// columns of the board, and the writer's own beats kept aside.

#include <optional>
#include <string>
#include <vector>

namespace zazuv {

struct BeatDef {
  std::string id;
  std::optional<std::string> name;  // template beats have none
  double at = 0;                    // percent of the book
  std::optional<double> end;        // none for a point beat
  bool operator==(const BeatDef&) const = default;
};

struct PlotStructure {
  std::string template_;  // a template id, or "custom"
  std::vector<BeatDef> beats;
  bool operator==(const PlotStructure&) const = default;
};

struct PlotColumn {
  std::string id;
  std::optional<std::string> title;
  std::string parent;  // a manuscript folder id
  std::optional<std::string> after;
  bool operator==(const PlotColumn&) const = default;
};

struct PlotConfig {
  std::optional<PlotStructure> structure;
  std::vector<PlotColumn> columns;
  std::optional<std::vector<BeatDef>> custom_beats;
  bool operator==(const PlotConfig&) const = default;
};

}  // namespace zazuv
