#pragma once
// The book-level sections of zazuv.yaml: plotlines and custom codex kinds.

#include <optional>
#include <string>
#include <vector>

#include "base/yaml/generic.hpp"
#include "core/codex/entry.hpp"

namespace zazuv {

struct PlotlineDef {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> color;  // one of the plotline inks
  bool operator==(const PlotlineDef&) const = default;
};

}  // namespace zazuv

namespace zazuv::format {

// A plotline ink (ai, fuji, koke, kaki, kuchiba, seiji, nezumi), or none
// with a warning for any other value.
std::optional<std::string> read_plotline_ink(const yaml::Generic* value);
// The `plotlines` list; unusable and repeated items are warned about and skipped.
std::vector<PlotlineDef> read_plotlines(const yaml::Generic* value);
// The `codex_kinds` list, each definition `listed`.
std::vector<CodexKindDef> read_codex_kinds(const yaml::Generic* value);

}  // namespace zazuv::format
