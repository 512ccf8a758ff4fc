#pragma once
// The row a template listing shows of a template, and the reply of saving
// one.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"

namespace zazuv::templates {

struct TemplateInfo {
  std::string id;      // "builtin:<kind>" or the project-relative path
  std::string title;
  std::string target;  // "scene", "character", "place", "item", "lore" or "custom"
  std::optional<std::string> custom_kind;
  bool builtin = false;
  std::vector<std::string> fields;
  std::vector<std::string> headings;
  bool operator==(const TemplateInfo&) const = default;
};

// `custom_kind` is left out when there is none.
constexpr auto json_record(std::type_identity<TemplateInfo>) {
  return json::record<TemplateInfo>(
      "TemplateInfo", json::field("id", &TemplateInfo::id), json::field("title", &TemplateInfo::title),
      json::field("for", &TemplateInfo::target), json::field("custom_kind", &TemplateInfo::custom_kind).omit_absent(),
      json::field("builtin", &TemplateInfo::builtin), json::field("fields", &TemplateInfo::fields),
      json::field("headings", &TemplateInfo::headings));
}

}  // namespace zazuv::templates
