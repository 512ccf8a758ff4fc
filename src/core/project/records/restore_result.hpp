#pragma once
// The reply of `history_restore`.

#include <optional>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"
#include "core/project/records/binder_node.hpp"
#include "core/project/records/doc_change.hpp"
#include "core/project/records/version.hpp"

namespace zazuv {

struct RestoreResult {
  std::optional<Version> checkpoint;  // taken just before, when one was written
  std::optional<Version> version;     // the version the restore wrote
  std::vector<DocChange> changed;     // documents whose text the restore changed
  BinderTree tree;                    // the binder afterwards
  bool operator==(const RestoreResult&) const = default;
};

constexpr auto json_record(std::type_identity<RestoreResult>) {
  return json::record<RestoreResult>("RestoreResult", json::field("checkpoint", &RestoreResult::checkpoint),
                                     json::field("version", &RestoreResult::version),
                                     json::field("changed", &RestoreResult::changed),
                                     json::field("tree", &RestoreResult::tree));
}

}  // namespace zazuv
