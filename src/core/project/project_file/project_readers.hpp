#pragma once
// The definitions the rest of the program reads from the loosely typed
// sections of `zazuv.yaml`: plotlines, custom codex kinds, custom fields,
// tags, and the book's text sections.
//
// Reading is forgiving: a malformed entry is skipped (or defaulted) with a
// warning on the diagnostic channel, every time the section is read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml/generic.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/project/project_file/project_defs.hpp"

namespace zazuv {

namespace format {

std::vector<PlotlineDef> read_plotlines(const ProjectConfig& config);
std::optional<PlotlineInk> read_plotline_ink(const yaml::Generic* color);

std::vector<CodexKindDef> read_codex_kinds(const ProjectConfig& config);

// The project's field list: the user fields, the reserved fields not given
// by the user, and the structure's beat field when the plot has a
// structure. `structure_beats` holds the structure's beat ids in order, or
// none when the plot names no structure.
std::vector<FieldDef> read_fields(const ProjectConfig& config,
                                  const std::optional<std::vector<std::string>>& structure_beats);
FieldDef field_def(std::string_view key, const yaml::Generic& value);

using InkRule = Ink (*)(std::string_view id);
Ink label_ink(std::string_view id);
Ink status_ink(std::string_view id);
std::vector<TagDef> tag_defs(const std::vector<TagEntry>& tags, InkRule default_ink);

}  // namespace format

namespace project {
// A top-level text section (`logline`, `synopsis`) as written; none when
// absent or blank.
std::optional<std::string> yaml_text_field(const ProjectConfig& config, std::string_view key);
}  // namespace project

}  // namespace zazuv
