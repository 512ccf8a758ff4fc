/*
 * Defines two plain value types, with the descriptions that turn them into JSON. A constexpr
 * overload beside each struct takes a std::type_identity of it, which lets argument-dependent
 * lookup find the overload from the struct's own namespace. The guarded outcome is a variant: two
 * of its alternatives carry the conflict list and the unguarded reply, the other only an instance
 * and a reason. Field and tag strings are the wire format, so renaming a C++ member leaves the
 * JSON as it was.
 */
#pragma once
// The replies of a resolution: what is left open afterwards, and the
// outcome a guarded choice answers. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json/record.hpp"
#include "core/conflicts/compare_records.hpp"
#include "core/project/conflicts/conflict_records.hpp"
#include "core/project/records/binder_node.hpp"
#include "core/project/records/doc_change.hpp"
#include "core/project/records/version.hpp"

namespace zazuv {

struct ConflictResolved {
  std::vector<ConflictInfo> conflicts;
  std::optional<Version> version;
  std::vector<DocChange> changed;
  BinderTree tree;
  std::optional<std::string> instance;
  std::optional<std::uint32_t> sequence;
  // Three states: true, false, and empty when nothing is said; an empty one leaves the key out of
  // the JSON, so a reader can tell it from false.
  std::optional<bool> wrote_target;
  std::optional<bool> list_incomplete;
  bool operator==(const ConflictResolved&) const = default;
};

constexpr auto json_record(std::type_identity<ConflictResolved>) {
  return json::record<ConflictResolved>(
      "ConflictResolved", json::field("conflicts", &ConflictResolved::conflicts),
      json::field("version", &ConflictResolved::version), json::field("changed", &ConflictResolved::changed),
      json::field("tree", &ConflictResolved::tree),
      json::field("instance", &ConflictResolved::instance).omit_absent(),
      json::field("sequence", &ConflictResolved::sequence).omit_absent(),
      json::field("wrote_target", &ConflictResolved::wrote_target).omit_absent(),
      json::field("list_incomplete", &ConflictResolved::list_incomplete).omit_absent());
}

struct ConflictOutcome {
  struct Refused {
    std::string instance;
    RefusalReason reason = RefusalReason::retry;
    bool operator==(const Refused&) const = default;
  };
  struct Applied {
    ConflictList list;
    ConflictResolved result;
    bool operator==(const Applied&) const = default;
  };
  struct CleanupPending {
    ConflictList list;
    ConflictResolved result;
    bool operator==(const CleanupPending&) const = default;
  };
  // A default-constructed outcome is a Refused with reason retry, since a variant starts as its
  // first alternative.
  std::variant<Refused, Applied, CleanupPending> value;
  // Compares the alternative first, then its contents: Applied and CleanupPending with equal
  // members are still unequal.
  bool operator==(const ConflictOutcome&) const = default;
};

constexpr auto json_record(std::type_identity<ConflictOutcome::Refused>) {
  return json::record<ConflictOutcome::Refused>("ConflictOutcome::Refused",
                                                json::field("instance", &ConflictOutcome::Refused::instance),
                                                json::field("reason", &ConflictOutcome::Refused::reason));
}
constexpr auto json_record(std::type_identity<ConflictOutcome::Applied>) {
  return json::record<ConflictOutcome::Applied>("ConflictOutcome::Applied",
                                                json::field("list", &ConflictOutcome::Applied::list),
                                                json::field("result", &ConflictOutcome::Applied::result));
}
// Has the same two keys as Applied, so only the tag tells them apart.
constexpr auto json_record(std::type_identity<ConflictOutcome::CleanupPending>) {
  return json::record<ConflictOutcome::CleanupPending>(
      "ConflictOutcome::CleanupPending", json::field("list", &ConflictOutcome::CleanupPending::list),
      json::field("result", &ConflictOutcome::CleanupPending::result));
}
constexpr auto json_tagged(std::type_identity<ConflictOutcome>) {
  // The tags stand in the order of the variant's alternatives; reorder both together.
  return json::tagged<ConflictOutcome>("ConflictOutcome", &ConflictOutcome::value, "refused", "applied",
                                       "cleanup_pending");
}

}  // namespace zazuv
