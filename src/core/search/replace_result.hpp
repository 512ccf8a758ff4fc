#pragma once
// The reply of applying a replacement.

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"
#include "core/project/records/binder_node.hpp"
#include "core/project/records/doc_change.hpp"
#include "core/project/records/version.hpp"

namespace zazuv {

struct ReplaceResult {
  std::uint32_t replaced = 0;  // ticked hits that were replaced
  std::uint32_t skipped = 0;   // ticked hits that no longer match
  std::optional<Version> checkpoint;  // taken before the first write
  std::optional<Version> version;     // recorded after the last one
  std::vector<DocChange> changed;     // documents whose body was written
  BinderTree tree;
  bool operator==(const ReplaceResult&) const = default;
};

constexpr auto json_record(std::type_identity<ReplaceResult>) {
  return json::record<ReplaceResult>(
      "ReplaceResult", json::field("replaced", &ReplaceResult::replaced), json::field("skipped", &ReplaceResult::skipped),
      json::field("checkpoint", &ReplaceResult::checkpoint), json::field("version", &ReplaceResult::version),
      json::field("changed", &ReplaceResult::changed), json::field("tree", &ReplaceResult::tree));
}

}  // namespace zazuv
