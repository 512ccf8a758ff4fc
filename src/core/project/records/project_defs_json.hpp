#pragma once
// The JSON form of the project-file definitions the interface receives
// inside `ProjectInfo` and sends back to change them: targets, label and
// status definitions, custom fields, plotlines and codex kinds.

#include <type_traits>

#include "base/json/record.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/project/project_file/project_defs.hpp"

namespace zazuv {

constexpr auto json_enum(std::type_identity<Ink>) {
  return json::enumeration<Ink>("Ink", "nezumi", "ai", "fuji", "koke", "kaki", "kuchiba", "akari", "shu");
}

constexpr auto json_enum(std::type_identity<PlotlineInk>) {
  return json::enumeration<PlotlineInk>("PlotlineInk", "ai", "fuji", "koke", "kaki", "kuchiba", "seiji",
                                        "nezumi");
}

constexpr auto json_enum(std::type_identity<FieldType>) {
  return json::enumeration<FieldType>("FieldType", "text", "number", "date", "choice", "sort-key", "plotlines",
                                      "codex-ref");
}

constexpr auto json_enum(std::type_identity<CountUnit>) {
  return json::enumeration<CountUnit>("CountUnit", "words", "chars");
}

// The argument of `targets_set` and part of `ProjectInfo`: both targets may
// be left out (none), `unit` is required; in the array form all three
// positions are needed. The YAML-only keys of `Targets` have no JSON form.
constexpr auto json_record(std::type_identity<Targets>) {
  return json::record<Targets>("Targets", json::field("project", &Targets::project),
                               json::field("session", &Targets::session), json::field("unit", &Targets::unit));
}

constexpr auto json_record(std::type_identity<TagDef>) {
  return json::record<TagDef>("TagDef", json::field("id", &TagDef::id), json::field("name", &TagDef::name),
                              json::field("color", &TagDef::color));
}

// The elements of the argument of `fields_set`: `name` may be left out, the
// other four are required.
constexpr auto json_record(std::type_identity<FieldDef>) {
  return json::record<FieldDef>("FieldDef", json::field("key", &FieldDef::key), json::field("name", &FieldDef::name),
                                json::field("type", &FieldDef::type), json::field("options", &FieldDef::options),
                                json::field("reserved", &FieldDef::reserved));
}

// `color` is left out when the plotline has none.
constexpr auto json_record(std::type_identity<PlotlineDef>) {
  return json::record<PlotlineDef>("PlotlineDef", json::field("id", &PlotlineDef::id),
                                   json::field("name", &PlotlineDef::name),
                                   json::field("color", &PlotlineDef::color).omit_absent());
}

constexpr auto json_record(std::type_identity<CodexKindDef>) {
  return json::record<CodexKindDef>("CodexKindDef", json::field("id", &CodexKindDef::id),
                                    json::field("name", &CodexKindDef::name),
                                    json::field("color", &CodexKindDef::color),
                                    json::field("listed", &CodexKindDef::listed));
}

}  // namespace zazuv
