#pragma once
// Reading the plot settings of a book (structure, beats, board columns) and
// the beat templates carried in the program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml/generic.hpp"
#include "core/project/records/plot_records.hpp"

namespace zazuv::plot {

// The beats of the built-in template with exactly this id, or none.
std::optional<std::vector<BeatDef>> template_beats(std::string_view id);
// 1 to 40 bytes; first a lower-case letter or digit, then those or '-'.
bool is_beat_id(std::string_view id);
// 0 <= at <= 100 and, with an end, at <= end <= 100.
bool beat_positions_ok(double at, std::optional<double> end);

// One list item of `beats` or `columns` as the reader takes it: none when
// the item breaks the rules.
std::optional<BeatDef> read_beat(const yaml::Generic& item);
std::optional<PlotColumn> read_column(const yaml::Generic& item);
// The beats of a `beats` value, each broken or repeated one skipped with a
// warning.
std::vector<BeatDef> read_custom_beats(const yaml::Generic* value);

// The settings of the `plot` value of zazuv.yaml (null when the key is
// absent). Never fails; unusable parts are warned about and left out.
PlotConfig read_plot_config(const yaml::Generic* plot);

}  // namespace zazuv::plot
