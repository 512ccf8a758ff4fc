#pragma once
// The AI assistant's writes: suggestions placed into a document as marks the
// writer accepts or rejects, the resolved body saved, a version recorded,
// and AI comments taken out again. Every write goes through the checked
// batch path, so a document changed since it was read is never overwritten.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "core/ai/place/place_records.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/doc_change.hpp"
#include "core/project/records/version.hpp"

namespace zazuv {

struct AiPlaced {
  std::optional<DocChange> change;
  std::optional<Version> version;
  std::vector<AiPlacedItem> items;
  bool operator==(const AiPlaced&) const = default;
};

struct AiResolved {
  std::optional<DocChange> change;
  std::optional<Version> version;
  bool operator==(const AiResolved&) const = default;
};

struct AiUnmarked {
  std::vector<DocChange> changes;
  std::uint32_t removed = 0;
  std::optional<Version> version;
  bool operator==(const AiUnmarked&) const = default;
};

constexpr auto json_record(std::type_identity<AiPlaced>) {
  return json::record<AiPlaced>("AiPlaced", json::field("change", &AiPlaced::change),
                                json::field("version", &AiPlaced::version), json::field("items", &AiPlaced::items));
}
constexpr auto json_record(std::type_identity<AiResolved>) {
  return json::record<AiResolved>("AiResolved", json::field("change", &AiResolved::change),
                                  json::field("version", &AiResolved::version));
}
constexpr auto json_record(std::type_identity<AiUnmarked>) {
  return json::record<AiUnmarked>("AiUnmarked", json::field("changes", &AiUnmarked::changes),
                                  json::field("removed", &AiUnmarked::removed),
                                  json::field("version", &AiUnmarked::version));
}

}  // namespace zazuv

namespace zazuv::place {

// Marks the suggestions into the document read now; Conflict (with the id)
// when its hash is not `base_hash`. Written, with a checkpoint before and an
// "ai" version after, only when at least one item was placed.
Result<AiPlaced> place_ai_items(ProjectHandle& handle, std::string_view id, std::string_view base_hash,
                                const std::vector<AiPlaceItem>& items, std::string_view title,
                                std::optional<AiRange> range);
// The body the editor made: with a checkpoint and an "ai" version when the
// writer accepted, written plainly otherwise.
Result<AiResolved> resolve_ai_body(ProjectHandle& handle, std::string_view id, std::string_view base_hash,
                                   std::string_view body, bool accepted, std::string_view title);
// One `apply` version with the origin and title (trimmed; blank is none),
// pending statistics written first; none without an open history.
Result<std::optional<Version>> commit_titled(ProjectHandle& handle, std::optional<std::string_view> origin,
                                             std::string_view title);
Result<std::optional<Version>> commit_ai_version(ProjectHandle& handle, std::string_view title);
// AI comments taken out of every document at or under the nodes; NotFound
// for an id the binder does not hold, before anything is read.
Result<AiUnmarked> unmark_ai_notes(ProjectHandle& handle, const std::vector<std::string>& ids,
                                   std::string_view title);

}  // namespace zazuv::place
