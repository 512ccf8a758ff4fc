#pragma once
// The project as the interface sees it, and the snapshot it receives when a
// project opens or is reloaded.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"
#include "core/project/records/binder_node.hpp"
#include "core/project/records/plot_json.hpp"
#include "core/project/records/project_defs_json.hpp"
#include "core/project/records/project_open.hpp"

namespace zazuv {

struct ProjectInfo {
  std::string id;
  std::string title;  // the file's title when not blank, else the folder's name
  std::uint32_t format = 1;
  std::string root;  // the project folder's path
  std::string lang = "en";
  Targets targets;
  std::vector<TagDef> labels;
  std::vector<TagDef> statuses;
  std::vector<FieldDef> fields;
  std::vector<PlotlineDef> plotlines;
  std::optional<std::string> logline;
  std::optional<std::string> synopsis;
  PlotConfig plot;
  std::vector<CodexKindDef> codex_kinds;
  bool operator==(const ProjectInfo&) const = default;
};

constexpr auto json_record(std::type_identity<ProjectInfo>) {
  using P = ProjectInfo;
  return json::record<P>("ProjectInfo", json::field("id", &P::id), json::field("title", &P::title),
                         json::field("format", &P::format), json::field("root", &P::root),
                         json::field("lang", &P::lang), json::field("targets", &P::targets),
                         json::field("labels", &P::labels), json::field("statuses", &P::statuses),
                         json::field("fields", &P::fields), json::field("plotlines", &P::plotlines),
                         json::field("logline", &P::logline), json::field("synopsis", &P::synopsis),
                         json::field("plot", &P::plot), json::field("codex_kinds", &P::codex_kinds));
}

// The reply of `project_create`, `project_open` and `guide_open`, and the
// payload of `zazuv://project-reloaded`.
struct ProjectSnapshot {
  std::optional<ProjectOpenContext> open;  // left out when absent
  ProjectInfo project;
  BinderTree tree;
  bool operator==(const ProjectSnapshot&) const = default;
};

constexpr auto json_record(std::type_identity<ProjectSnapshot>) {
  return json::record<ProjectSnapshot>("ProjectSnapshot", json::field("open", &ProjectSnapshot::open).omit_absent(),
                                       json::field("project", &ProjectSnapshot::project),
                                       json::field("tree", &ProjectSnapshot::tree));
}

// The reply of `codex_kind_create`: the new kind's id and the project after.
struct CodexKindMade {
  std::string id;
  ProjectInfo project;
  bool operator==(const CodexKindMade&) const = default;
};

constexpr auto json_record(std::type_identity<CodexKindMade>) {
  return json::record<CodexKindMade>("CodexKindMade", json::field("id", &CodexKindMade::id),
                                     json::field("project", &CodexKindMade::project));
}

// The `patch` argument of `codex_kind_set`: a key left out (or null) leaves
// that property as it is.
struct CodexKindPatch {
  std::optional<std::string> name;
  std::optional<Ink> color;
  bool operator==(const CodexKindPatch&) const = default;
};

constexpr auto json_record(std::type_identity<CodexKindPatch>) {
  return json::record<CodexKindPatch>("CodexKindPatch", json::field("name", &CodexKindPatch::name),
                                      json::field("color", &CodexKindPatch::color));
}

}  // namespace zazuv
