#pragma once
// The context of one loading of a project, sent inside `ProjectSnapshot`.

#include <string>
#include <type_traits>

#include "base/json/record.hpp"

namespace zazuv {

enum class OpenBinding { matching_on, off, mismatched, unknown };

constexpr auto json_enum(std::type_identity<OpenBinding>) {
  return json::enumeration<OpenBinding>("OpenBinding", "matching_on", "off", "mismatched", "unknown");
}

struct ProjectOpenContext {
  // The decimal form of the process-wide load counter; conflict commands
  // carry it back so a stale window can be refused.
  std::string instance;
  OpenBinding binding = OpenBinding::unknown;
  bool operator==(const ProjectOpenContext&) const = default;
};

constexpr auto json_record(std::type_identity<ProjectOpenContext>) {
  return json::record<ProjectOpenContext>("ProjectOpenContext",
                                          json::field("instance", &ProjectOpenContext::instance),
                                          json::field("binding", &ProjectOpenContext::binding));
}

}  // namespace zazuv
