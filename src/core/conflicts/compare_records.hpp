/*
 * Plain value records for showing a conflict, each paired with a constexpr function that describes
 * its JSON form. Those functions take a std::type_identity, so overload resolution picks the
 * description from the type alone, without an object. ConflictCompare is the outermost record: it
 * nests a ConflictDetail and, optionally, a ConflictFolderCompare, which in turn holds two
 * ConflictOrder values. Equality is defaulted throughout and so compares nested records member by
 * member.
 */
#pragma once
// What the conflict view is shown of one conflict: both texts with their
// difference, the two child orders of a folder conflict, and the comparison
// whose revision a guarded choice hands back. Also why a conflict operation
// was refused.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json/record.hpp"
#include "core/diff/diff_records.hpp"
#include "core/project/conflicts/conflict_records.hpp"
#include "core/project/conflicts/progress_record.hpp"

namespace zazuv {

// Both sides of one conflict.
struct ConflictDetail {
  ConflictInfo info;
  std::optional<std::string> mine;  // none when the target does not exist
  // Unlike mine, this cannot express absence: build_detail leaves it empty when the copy's text
  // was not loaded.
  std::string theirs;
  Diff diff;  // mine -> theirs
  bool operator==(const ConflictDetail&) const = default;
};

// A new member joins the defaulted equality by itself, but reaches the JSON only when a field is
// added here.
constexpr auto json_record(std::type_identity<ConflictDetail>) {
  return json::record<ConflictDetail>("ConflictDetail", json::field("info", &ConflictDetail::info),
                                      json::field("mine", &ConflictDetail::mine),
                                      json::field("theirs", &ConflictDetail::theirs),
                                      json::field("diff", &ConflictDetail::diff));
}

enum class RefusalReason : std::uint8_t { wrong_open, stale, unsafe_target, invalid, deferred, retry };

// The names carry no enumerator values, so they pair up by position: a reordered or inserted
// enumerator needs the same change in this list.
constexpr auto json_enum(std::type_identity<RefusalReason>) {
  return json::enumeration<RefusalReason>("RefusalReason", "wrong_open", "stale", "unsafe_target", "invalid",
                                          "deferred", "retry");
}

enum class OrderEntryStatus : std::uint8_t { found, missing, ambiguous };

constexpr auto json_enum(std::type_identity<OrderEntryStatus>) {
  return json::enumeration<OrderEntryStatus>("OrderEntryStatus", "found", "missing", "ambiguous");
}

// One id of a folder's order and what it names among the folder's children.
struct ConflictOrderEntry {
  std::string id;
  std::uint32_t position = 0;
  std::optional<std::string> title;
  // An entry counts as found unless the code that fills it says otherwise.
  OrderEntryStatus status = OrderEntryStatus::found;
  bool operator==(const ConflictOrderEntry&) const = default;
};

constexpr auto json_record(std::type_identity<ConflictOrderEntry>) {
  return json::record<ConflictOrderEntry>(
      "ConflictOrderEntry", json::field("id", &ConflictOrderEntry::id),
      json::field("position", &ConflictOrderEntry::position), json::field("title", &ConflictOrderEntry::title),
      json::field("status", &ConflictOrderEntry::status));
}

// One side's child order of a folder file.
struct ConflictOrder {
  // An empty struct, since the state itself is the whole message; being its own type lets the
  // variant tell it from Invalid.
  struct Missing {
    bool operator==(const Missing&) const = default;
  };
  struct Invalid {
    bool operator==(const Invalid&) const = default;
  };
  struct Order {
    std::vector<ConflictOrderEntry> entries;
    bool operator==(const Order&) const = default;
  };
  // Missing comes first, so a default-constructed ConflictOrder is in that state.
  std::variant<Missing, Invalid, Order> value;
  bool operator==(const ConflictOrder&) const = default;
};

constexpr auto json_record(std::type_identity<ConflictOrder::Missing>) {
  return json::record<ConflictOrder::Missing>("ConflictOrder::Missing");
}
constexpr auto json_record(std::type_identity<ConflictOrder::Invalid>) {
  return json::record<ConflictOrder::Invalid>("ConflictOrder::Invalid");
}
constexpr auto json_record(std::type_identity<ConflictOrder::Order>) {
  return json::record<ConflictOrder::Order>("ConflictOrder::Order",
                                            json::field("entries", &ConflictOrder::Order::entries));
}
// The tags follow the order of the variant's alternatives, so the two lists must change together.
constexpr auto json_tagged(std::type_identity<ConflictOrder>) {
  return json::tagged<ConflictOrder>("ConflictOrder", &ConflictOrder::value, "missing", "invalid", "order");
}

// Each side has its own state; one may be Invalid while the other holds an Order.
struct ConflictFolderCompare {
  ConflictOrder current;  // the folder file on disk
  ConflictOrder saved;    // the copy
  // Kept apart from the orders because two equal orders do not rule out a difference elsewhere in
  // the folder file.
  bool metadata_changed = false;
  bool operator==(const ConflictFolderCompare&) const = default;
};

constexpr auto json_record(std::type_identity<ConflictFolderCompare>) {
  return json::record<ConflictFolderCompare>(
      "ConflictFolderCompare", json::field("current", &ConflictFolderCompare::current),
      json::field("saved", &ConflictFolderCompare::saved),
      json::field("metadata_changed", &ConflictFolderCompare::metadata_changed));
}

// A comparison: written only (its reader is never needed).
struct ConflictCompare {
  // Empty when the caller named no instance.
  std::string instance;
  // discard_conflict recomputes this from the state it loads and refuses the request when the two
  // differ, so it must be handed back unchanged.
  std::string revision;
  ConflictDetail detail;
  std::optional<ConflictFolderCompare> folder;
  // Why taking the saved copy would be refused at present; none when build_compare could plan it.
  std::optional<RefusalReason> saved_refusal;
  bool cleanup_pending = false;
  // build_compare never sets this together with cleanup_pending: finishing requires that no
  // cleanup is due.
  bool pending_finishable = false;
  // Set whenever a saved resolution was loaded, even if only its cleanup remains.
  std::optional<Resolution> pending_resolution;
  bool operator==(const ConflictCompare&) const = default;
};

constexpr auto json_record(std::type_identity<ConflictCompare>) {
  return json::record<ConflictCompare>(
      "ConflictCompare", json::field("instance", &ConflictCompare::instance),
      json::field("revision", &ConflictCompare::revision), json::field("detail", &ConflictCompare::detail),
      json::field("folder", &ConflictCompare::folder), json::field("saved_refusal", &ConflictCompare::saved_refusal),
      json::field("cleanup_pending", &ConflictCompare::cleanup_pending),
      json::field("pending_finishable", &ConflictCompare::pending_finishable),
      json::field("pending_resolution", &ConflictCompare::pending_resolution));
}

}  // namespace zazuv
