#pragma once
// The book-level sections of zazuv.yaml: plotlines and custom codex kinds.

#include <optional>
#include <string>
#include <vector>

#include "base/yaml/generic.hpp"
#include "core/codex/entry.hpp"
#include "core/project/project_defs.hpp"

namespace zazuv::format {

// A plotline ink (ai, fuji, koke, kaki, kuchiba, seiji, nezumi), or none
// with a warning for any other value.
std::optional<PlotlineInk> read_plotline_ink(const yaml::Generic* value);
// The `plotlines` list; unusable and repeated items are warned about and skipped.
std::vector<PlotlineDef> read_plotlines(const yaml::Generic* value);
// The `codex_kinds` list, each definition `listed`.
std::vector<CodexKindDef> read_codex_kinds(const yaml::Generic* value);

}  // namespace zazuv::format
