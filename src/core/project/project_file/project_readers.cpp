/*
 * Turns loosely typed sections of the parsed project record into typed definitions. The list
 * readers walk a section in file order, drop or default what fails a check, and append the rest,
 * so the result keeps the file's order. Plotlines and codex kinds may each be written as a mapping
 * or as a bare id. Fields pass through field_def one by one, after which the reserved fields still
 * absent and the structure's beat field are appended. The record is only read, and nothing is kept
 * between calls.
 */
#include "core/project/project_file/project_readers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/unicode.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/kinds/kind_name.hpp"
#include "core/project/project_file/yaml_lines.hpp"
#include "core/project/project_file/yaml_text.hpp"

namespace zazuv {
namespace format {

namespace {

void warn_readers(std::string_view what) { util::warn(fmt::format("zazuv.yaml: {}", what)); }

// The pointer refers into `config.extra`, so it must not outlive the config. Null means the key is
// absent, which the list readers treat like a section that is not a list: an empty result without
// a warning.
const yaml::Generic* extra_entry(const ProjectConfig& config, std::string_view key) {
  auto it = config.extra.find(std::string(key));
  return it == config.extra.end() ? nullptr : &it->second;
}

const yaml::Generic* entry_of(const yaml::Generic& map, std::string_view key) { return yaml::map_get(map, key); }

// Takes the null that entry_of gives for an absent key, so the two calls can be nested without a
// check between them.
std::optional<std::string> scalar_of(const yaml::Generic* v) {
  return v ? codex::scalar_to_text(*v) : std::nullopt;
}

constexpr std::size_t kMaxPlotlineId = 64;

}  // namespace

// An absent or null color is a normal way to ask for no ink and stays silent. A value with no
// scalar text becomes an empty word and goes through the same parse as a misspelt one.
std::optional<PlotlineInk> read_plotline_ink(const yaml::Generic* color) {
  if (!color || color->is_null()) return std::nullopt;
  auto text = codex::scalar_to_text(*color);
  std::string word(text ? yaml::trim_space(*text) : std::string_view{});
  if (auto ink = parse_plotline_ink(word)) return ink;
  warn_readers(fmt::format("plotline color `{}` is not one of the plotline inks, ignored", word));
  return std::nullopt;
}

std::vector<PlotlineDef> read_plotlines(const ProjectConfig& config) {
  std::vector<PlotlineDef> out;
  const yaml::Generic* section = extra_entry(config, "plotlines");
  if (!section || !section->as_list()) return out;
  for (const auto& entry : *section->as_list()) {
    PlotlineDef def;
    std::optional<std::string> id;
    if (entry.as_map()) {
      id = yaml::get_nonempty_text(entry, "id");
      if (const auto* name = entry_of(entry, "name")) def.name = read_one_line(*name);
      def.color = read_plotline_ink(entry_of(entry, "color"));
    } else {
      id = yaml::nonempty_text(entry);
    }
    if (!id) {
      warn_readers("a plotline without an `id` was skipped");
      continue;
    }
    // The length is counted in code points, not bytes: 64 characters of three bytes each (192
    // bytes) pass, 65 ASCII letters do not.
    if (unicode::to_utf32(*id).size() > kMaxPlotlineId || id->find_first_of("\r\n") != std::string::npos) {
      warn_readers("a plotline id over 64 chars or with a line break was skipped");
      continue;
    }
    // Only accepted plotlines are compared, so an entry skipped by an earlier check does not block
    // a later one with the same id.
    if (std::any_of(out.begin(), out.end(), [&](const PlotlineDef& p) { return p.id == *id; })) {
      warn_readers(fmt::format("plotline `{}` is listed twice; the first one is kept", *id));
      continue;
    }
    // The id is moved out last because the checks and the warning above still read it.
    def.id = std::move(*id);
    out.push_back(std::move(def));
  }
  return out;
}

std::vector<CodexKindDef> read_codex_kinds(const ProjectConfig& config) {
  std::vector<CodexKindDef> out;
  const yaml::Generic* section = extra_entry(config, "codex_kinds");
  if (!section || !section->as_list()) return out;
  for (const auto& entry : *section->as_list()) {
    std::optional<std::string> id_text, name, color;
    if (entry.as_map()) {
      id_text = scalar_of(entry_of(entry, "id"));
      name = scalar_of(entry_of(entry, "name"));
      color = scalar_of(entry_of(entry, "color"));
    } else {
      id_text = codex::scalar_to_text(entry);
    }
    // A missing or non-scalar id becomes an empty string here, so the slug check below handles it
    // along with badly formed ids.
    std::string id(id_text ? yaml::trim_space(*id_text) : std::string_view{});
    if (!codex::is_valid_kind_slug(id)) {
      warn_readers(fmt::format("codex kind `{}` skipped: not a usable kind id", id));
      continue;
    }
    if (std::any_of(out.begin(), out.end(), [&](const CodexKindDef& k) { return k.id == id; })) {
      warn_readers(fmt::format("codex kind `{}` is listed twice; the first one is kept", id));
      continue;
    }
    CodexKindDef def;
    std::string cleaned = name ? kinds::clean_kind_name(*name) : std::string();
    // A name that is missing, or that cleaning leaves empty, falls back to the id. This copies
    // `id`, so it has to run before the move into `def.id` below.
    def.name = cleaned.empty() ? id : std::move(cleaned);
    // An unknown color falls back to the same ink as an absent one, without a warning.
    def.color = color ? parse_ink(*color).value_or(Ink::nezumi) : Ink::nezumi;
    def.id = std::move(id);
    def.listed = true;
    out.push_back(std::move(def));
  }
  return out;
}

// The type is settled in steps: the default of FieldDef, then the written `type`, then the fixed
// type if the key is reserved. A value that is not a mapping contributes no type, name or options.
FieldDef field_def(std::string_view key, const yaml::Generic& value) {
  FieldDef def;
  def.key = std::string(key);
  const bool mapping = value.as_map() != nullptr;
  auto type_text = mapping ? scalar_of(entry_of(value, "type")) : std::nullopt;
  if (type_text) {
    if (auto t = parse_field_type(*type_text)) {
      def.type = *t;
    } else {
      warn_readers(fmt::format("field `{}` has unknown type `{}`, read as text", key, *type_text));
      def.type = FieldType::text;
    }
  }
  // Runs after the written type is parsed so that the two can be compared. The warning needs a
  // written type; a reserved field without one takes its fixed type silently.
  if (auto fixed = reserved_field_type(key)) {
    if (type_text && def.type != *fixed) warn_readers(fmt::format("reserved field `{}` keeps its own type", key));
    def.type = *fixed;
    def.reserved = true;
  }
  // Tests the final type, after the reserved override, so options are collected only for a field
  // that really ends up as a choice. Options without scalar text are left out.
  if (def.type == FieldType::choice && mapping) {
    const yaml::Generic* options = entry_of(value, "options");
    if (options && options->as_list())
      for (const auto& o : *options->as_list())
        if (auto t = codex::scalar_to_text(o)) def.options.push_back(std::move(*t));
  }
  if (mapping) {
    auto name = scalar_of(entry_of(value, "name"));
    if (name && !yaml::trim_space(*name).empty()) def.name = std::move(name);
  }
  return def;
}

std::vector<FieldDef> read_fields(const ProjectConfig& config,
                                  const std::optional<std::vector<std::string>>& structure_beats) {
  std::vector<FieldDef> out;
  if (config.fields) {
    for (const auto& [key, value] : *config.fields) {
      // With a structure present, the user's `beat` entry gives way to the one appended at the
      // end, whose options are the structure's beat ids. Without a structure the entry is read
      // like the others.
      if (structure_beats && key == kBeatField.key) {
        warn_readers("field `beat` is the structure's beat field meanwhile");
        continue;
      }
      if (!is_field_key(key)) {
        warn_readers(fmt::format("field key `{}` is not valid, skipped", key));
        continue;
      }
      out.push_back(field_def(key, value));
    }
  }
  // A reserved field the user listed keeps its place and its name from the file; the remaining
  // ones follow in table order.
  for (const auto& r : kReservedFields) {
    if (std::any_of(out.begin(), out.end(), [&](const FieldDef& f) { return f.key == r.key; })) continue;
    out.push_back(FieldDef{std::string(r.key), std::nullopt, r.type, {}, true});
  }
  if (structure_beats)
    out.push_back(FieldDef{std::string(kBeatField.key), std::nullopt, kBeatField.type, *structure_beats, true});
  return out;
}

// Has the shape of InkRule, so it can serve as the `default_ink` of tag_defs.
Ink label_ink(std::string_view id) {
  if (id == "chapter") return Ink::kuchiba;
  if (id == "interlude") return Ink::kaki;
  if (id == "vn-route") return Ink::ai;
  return Ink::nezumi;
}

Ink status_ink(std::string_view id) {
  if (id == "draft") return Ink::ai;
  if (id == "revised") return Ink::fuji;
  if (id == "done") return Ink::koke;
  return Ink::nezumi;
}

// The ink chosen from the id is only a starting value. With label_ink, `chapter` without a color
// is kuchiba, but a full entry with an unreadable color becomes nezumi, not kuchiba.
std::vector<TagDef> tag_defs(const std::vector<TagEntry>& tags, InkRule default_ink) {
  std::vector<TagDef> out;
  for (const auto& tag : tags) {
    TagDef def{tag.id, std::nullopt, default_ink(tag.id)};
    if (tag.form == TagEntry::Form::full) {
      if (tag.name && !yaml::trim_space(*tag.name).empty()) def.name = tag.name;
      if (tag.color) def.color = parse_ink(yaml::trim_space(*tag.color)).value_or(Ink::nezumi);
    }
    out.push_back(std::move(def));
  }
  return out;
}

}  // namespace format

namespace project {

// Trimming serves only the blank test; the text is returned with its outer whitespace intact.
std::optional<std::string> yaml_text_field(const ProjectConfig& config, std::string_view key) {
  auto it = config.extra.find(std::string(key));
  if (it == config.extra.end() || it->second.is_null()) return std::nullopt;
  const std::string* text = it->second.as_text();
  if (!text) {
    util::warn(fmt::format("zazuv.yaml: `{}` is not text, ignored", key));
    return std::nullopt;
  }
  if (yaml::trim_space(*text).empty()) return std::nullopt;
  return *text;
}

}  // namespace project
}  // namespace zazuv
