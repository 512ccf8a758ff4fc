#pragma once
// The `moveTo` argument of `codex_kind_delete`: where the entries of the
// deleted kind go.

#include <optional>
#include <string>
#include <type_traits>

#include "base/json/record.hpp"
#include "core/project/records/codex_entry.hpp"

namespace zazuv {

constexpr auto json_enum(std::type_identity<CodexKind>) {
  return json::enumeration<CodexKind>("CodexKind", "character", "place", "item", "lore", "custom");
}

struct CodexKindMove {
  CodexKind kind = CodexKind::character;
  std::optional<std::string> custom_kind;  // names the custom kind when `kind` is custom
  bool operator==(const CodexKindMove&) const = default;
};

constexpr auto json_record(std::type_identity<CodexKindMove>) {
  return json::record<CodexKindMove>("CodexKindMove", json::field("kind", &CodexKindMove::kind),
                                     json::field("custom_kind", &CodexKindMove::custom_kind));
}

}  // namespace zazuv
