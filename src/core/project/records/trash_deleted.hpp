#pragma once
// The reply of `trash_delete` and `trash_empty`.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"
#include "core/project/records/binder_node.hpp"
#include "core/project/records/version.hpp"

namespace zazuv {

struct TrashDeleted {
  std::vector<std::string> removed;      // each item, then everything below it
  std::optional<Version> checkpoint;     // made before the deletion
  std::vector<std::string> unused_assets;  // in path order
  std::vector<std::string> kept;         // kept copies, in the order made
  BinderTree tree;
  bool operator==(const TrashDeleted&) const = default;
};

constexpr auto json_record(std::type_identity<TrashDeleted>) {
  using T = TrashDeleted;
  return json::record<T>("TrashDeleted", json::field("removed", &T::removed),
                         json::field("checkpoint", &T::checkpoint),
                         json::field("unused_assets", &T::unused_assets), json::field("kept", &T::kept),
                         json::field("tree", &T::tree));
}

}  // namespace zazuv
