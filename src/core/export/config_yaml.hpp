#pragma once
// The compile settings in `zazuv.yaml`: the top-level `author` key and the
// `compile` mapping with `last` and one preset mapping per format.
//
// Reading never fails: every unusable value costs one warning and falls back
// to its default. Writing edits the `compile` block line by line where it
// can and otherwise rebuilds the whole file from the record.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/yaml/generic.hpp"
#include "core/export/compile_config.hpp"
#include "core/project/project_file/project_config.hpp"

namespace zazuv::export_ {

inline constexpr std::string_view kCompileRewriteWarning =
    "zazuv.yaml: compile lines not editable in place, rewriting the file";

CompileConfig read_compile_config(const ProjectConfig& config);
CompilePreset read_preset(CompileFormat format, const yaml::Generic& stored);

// The presets in format order, the author collapsed; or the first problem.
Result<CompileConfig> validate_compile_config(CompileConfig config);

// The preset's own keys in their written order, followed by the stored
// mapping's keys that are not preset keys.
yaml::Value preset_value(const CompilePreset& preset, const yaml::Generic* stored);
// "{indent}{format}: { ... }" without a line break.
std::string preset_line(std::string_view indent, const CompilePreset& preset, const yaml::Generic* stored);

// The text with the author and the compile block edited in place; none when
// that cannot be done line by line.
std::optional<std::string> write_compile_config(std::string_view text, const ProjectConfig& parsed,
                                                const CompileConfig& config);
// The whole file rebuilt from the parsed record with the new settings.
std::string compile_config_yaml(const ProjectConfig& parsed, const CompileConfig& config);
// The record with the new author and compile entries, as the rebuilt file
// holds it.
ProjectConfig with_compile_config(ProjectConfig parsed, const CompileConfig& config);

// The project file's text with the new settings: the in-place edit when it
// reads back to them, else the whole-file rewrite after the warning.
Result<std::string> compile_config_text(std::string_view text, const CompileConfig& config);

}  // namespace zazuv::export_
