/*
 * Reads the `plotlines` and `codex_kinds` lists of zazuv.yaml into definitions. Both readers take
 * an item as a mapping or as a bare id, check the id, then drop repeats so that the first usable
 * one wins. A bad item costs a warning and never the rest of the list. plot_edit.cpp also uses
 * read_plotline_ink to compare an old item with a new one.
 */
#include "core/plot/plotlines.hpp"

#include <array>
#include <set>

#include "base/error.hpp"
#include "base/unicode.hpp"
#include "base/json/generic_codec.hpp"
#include "base/json/record.hpp"
#include "core/codex/kind_name.hpp"
#include "core/codex/read_entry.hpp"
#include "core/plot/yaml_text.hpp"
#include "core/project/codex_kind.hpp"

namespace zazuv::format {
namespace {

// Text appears in the warning without quotes; a number, list or mapping appears as JSON.
std::string shown(const yaml::Generic& value) {
  if (const std::string* s = value.as_text()) return *s;
  return json::to_json(value);
}

}  // namespace

std::optional<PlotlineInk> read_plotline_ink(const yaml::Generic* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (const std::string* s = value->as_text()) {
    // A text that names no ink falls through to the same warning as a value that is not text.
    if (auto ink = parse_plotline_ink(*s)) return ink;
  }
  util::warn("zazuv.yaml: plotline color `" + shown(*value) + "` is not one of the plotline inks, ignored");
  return std::nullopt;
}

std::vector<PlotlineDef> read_plotlines(const yaml::Generic* value) {
  std::vector<PlotlineDef> out;
  if (!value || !value->as_list()) return out;
  std::set<std::string> seen;
  for (const auto& item : *value->as_list()) {
    PlotlineDef def;
    std::optional<std::string> id;
    if (item.as_map()) {
      id = yaml_text::nonempty_text(item.find("id"));
      def.name = yaml_text::read_one_line(item.find("name"));
      def.color = read_plotline_ink(item.find("color"));
    } else if (!item.as_list()) {
      // A bare `- main` stands for an item with only an id. A nested list leaves the id unset and
      // is skipped below.
      id = yaml_text::nonempty_text(&item);
    }
    if (!id) {
      util::warn("zazuv.yaml: a plotline without an `id` was skipped");
      continue;
    }
    // Checked before the id is recorded as seen. The limit counts code points, not bytes.
    if (unicode::to_utf32(*id).size() > 64 || id->find_first_of("\r\n") != std::string::npos) {
      util::warn("zazuv.yaml: a plotline id over 64 chars or with a line break was skipped");
      continue;
    }
    if (!seen.insert(*id).second) {
      util::warn("zazuv.yaml: plotline `" + *id + "` is listed twice; the first one is kept");
      continue;
    }
    def.id = std::move(*id);
    out.push_back(std::move(def));
  }
  return out;
}

std::vector<CodexKindDef> read_codex_kinds(const yaml::Generic* value) {
  std::vector<CodexKindDef> out;
  if (!value || !value->as_list()) return out;
  std::set<std::string> seen;
  for (const auto& item : *value->as_list()) {
    CodexKindDef def;
    std::optional<std::string> id;
    if (item.as_map()) {
      id = yaml_text::nonempty_text(item.find("id"));
      if (const auto* name = item.find("name")) {
        if (auto text = codex::scalar_to_text(*name)) def.name = kinds::clean_kind_name(*text);
      }
      if (const auto* color = item.find("color"); color && color->as_text()) {
        // An unknown color text becomes nezumi without a warning; a value that is not text leaves
        // the default of `def`.
        def.color = parse_ink(*color->as_text()).value_or(Ink::nezumi);
      }
    } else if (!item.as_list()) {
      id = yaml_text::nonempty_text(&item);
    }
    const std::string shown_id = id.value_or("");
    if (!id || !codex::is_valid_kind_slug(*id)) {
      util::warn("zazuv.yaml: codex kind `" + shown_id + "` skipped: not a usable kind id");
      continue;
    }
    if (!seen.insert(*id).second) {
      util::warn("zazuv.yaml: codex kind `" + *id + "` is listed twice; the first one is kept");
      continue;
    }
    def.id = std::move(*id);
    // Must follow the line above, which fills `def.id`. A bare `- spell`, if its id is valid, gets
    // the name `spell`.
    if (def.name.empty()) def.name = def.id;
    def.listed = true;
    out.push_back(std::move(def));
  }
  return out;
}

}  // namespace zazuv::format
