/*
 * Reads the `plot` value of zazuv.yaml into a PlotConfig, replacing what it cannot use with a
 * warning or with nothing. read_plot_config takes the structure from a built-in template or from
 * the file's own beats, then the board columns. Both lists pass through an item reader that gives
 * none for a bad item. plot_edit.cpp uses the same item readers to tell whether an old item still
 * matches, so a rule changed here also changes which items a save rewrites.
 */
#include "core/plot/plot_config.hpp"

#include <algorithm>
#include <set>

#include "base/error.hpp"
#include "base/unicode.hpp"
#include "core/project/project_file/yaml_text.hpp"

namespace zazuv::plot {
namespace {

const yaml::Generic* find(const yaml::Generic& map, std::string_view key) { return map.find(key); }

// Tries the signed, unsigned and float readings in turn, so `at: 50` and `at: 50.0` both give
// 50.0.
std::optional<double> number_of(const yaml::Generic* v) {
  if (!v) return std::nullopt;
  if (auto i = v->as_i64()) return static_cast<double>(*i);
  if (auto u = v->as_u64()) return static_cast<double>(*u);
  if (const double* d = v->as_float()) return *d;
  return std::nullopt;
}

// A name or title: a string, number or boolean kept as written, when not blank.
std::optional<std::string> kept_text(const yaml::Generic* v) {
  if (!v || v->as_list() || v->as_map() || v->is_null()) return std::nullopt;
  auto text = codex::scalar_to_text(*v);
  if (!text || unicode::trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<BeatDef> read_beat(const yaml::Generic& item) {
  if (!item.as_map()) return std::nullopt;
  auto id = yaml::nonempty_text(find(item, "id"));
  auto name = kept_text(find(item, "name"));
  const yaml::Generic* at_value = find(item, "at");
  const yaml::Generic* end_value = find(item, "end");
  auto at = number_of(at_value);
  if (!id || !is_beat_id(*id) || !name || !at) return std::nullopt;
  std::optional<double> end;
  // `end: null` counts as no end, but an end that is not a number drops the whole beat, not just
  // its end.
  if (end_value && !end_value->is_null()) {
    end = number_of(end_value);
    if (!end) return std::nullopt;
  }
  if (!beat_positions_ok(*at, end)) return std::nullopt;
  return BeatDef{*id, *name, *at, end};
}

std::optional<PlotColumn> read_column(const yaml::Generic& item) {
  if (!item.as_map()) return std::nullopt;
  auto id = yaml::nonempty_text(find(item, "id"));
  auto parent = yaml::nonempty_text(find(item, "parent"));
  if (!id || !parent) return std::nullopt;
  return PlotColumn{*id, kept_text(find(item, "title")), *parent, yaml::nonempty_text(find(item, "after"))};
}

std::vector<BeatDef> read_custom_beats(const yaml::Generic* value) {
  std::vector<BeatDef> out;
  if (!value || !value->as_list()) return out;
  std::set<std::string> seen;
  for (const auto& item : *value->as_list()) {
    auto beat = read_beat(item);
    // The id is recorded only for a readable beat, so a broken beat `a` does not block a valid `a`
    // after it. Of two valid ones the first is kept.
    if (!beat || !seen.insert(beat->id).second) {
      util::warn("zazuv.yaml: a custom beat that breaks the rules was skipped");
      continue;
    }
    out.push_back(std::move(*beat));
  }
  return out;
}

std::vector<PlotColumn> read_columns(const yaml::Generic* value) {
  std::vector<PlotColumn> out;
  if (!value || !value->as_list()) return out;
  std::set<std::string> seen;
  for (const auto& item : *value->as_list()) {
    auto column = read_column(item);
    if (!column || !seen.insert(column->id).second) {
      util::warn("zazuv.yaml: a plot column without an id or parent was skipped");
      continue;
    }
    out.push_back(std::move(*column));
  }
  return out;
}

bool is_beat_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(id[0])) return false;
  return std::all_of(id.begin() + 1, id.end(), [&](char c) { return lower_or_digit(c) || c == '-'; });
}

bool beat_positions_ok(double at, std::optional<double> end) {
  // The negated form also refuses NaN, for which both comparisons are false; testing `at < 0 || at
  // > 100` would let it through.
  if (!(at >= 0 && at <= 100)) return false;
  // An end equal to the start passes, so at 50 and end 50 is a valid beat.
  return !end || (*end >= at && *end <= 100);
}

PlotConfig read_plot_config(const yaml::Generic* plot) {
  PlotConfig config;
  if (!plot || plot->is_null()) return config;
  if (!plot->as_map()) {
    util::warn("zazuv.yaml: `plot` is not a mapping, ignored");
    return config;
  }
  auto structure = yaml::nonempty_text(find(*plot, "structure"));
  if (structure && *structure == "custom") {
    auto beats = read_custom_beats(find(*plot, "beats"));
    if (beats.empty()) {
      util::warn("zazuv.yaml: a custom structure with no valid beat, ignored");
    } else {
      config.structure = PlotStructure{"custom", std::move(beats)};
    }
  } else if (structure) {
    if (auto beats = template_beats(*structure)) {
      config.structure = PlotStructure{*structure, std::move(*beats)};
    } else {
      util::warn("zazuv.yaml: unknown structure template `" + *structure + "`, ignored");
    }
  }
  config.columns = read_columns(find(*plot, "columns"));
  // Beats listed under a template, or under no structure, go to custom_beats so that they are not
  // lost while unused. With `custom` the list was already tried above.
  if (!(structure && *structure == "custom")) {
    if (const auto* stashed = find(*plot, "beats")) {
      auto beats = read_custom_beats(stashed);
      if (!beats.empty()) config.custom_beats = std::move(beats);
    }
  }
  return config;
}

}  // namespace zazuv::plot
