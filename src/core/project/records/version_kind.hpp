#pragma once
// How a version came about and why a checkpoint was taken. The same texts
// are used in JSON, in the `reason` argument of a requested checkpoint and
// in the commit trailers, so a history written by one run reads back in the
// next without translation. Do not reorder: the order is the declaration
// order the reader lists in its messages.

#include <optional>
#include <string_view>
#include <type_traits>

#include "base/json/record.hpp"

namespace zazuv {

enum class VersionKind { checkpoint, snapshot, restore, replace, resolve, apply };

enum class CheckpointReason {
  idle, interval, blur, close, before_replace, before_restore, before_resolve, manual,
  before_delete, before_revision_end, before_research_remove, before_apply, before_sync,
};

constexpr auto json_enum(std::type_identity<VersionKind>) {
  return json::enumeration<VersionKind>("VersionKind", "checkpoint", "snapshot", "restore", "replace",
                                        "resolve", "apply");
}

constexpr auto json_enum(std::type_identity<CheckpointReason>) {
  return json::enumeration<CheckpointReason>(
      "CheckpointReason", "idle", "interval", "blur", "close", "before_replace", "before_restore",
      "before_resolve", "manual", "before_delete", "before_revision_end", "before_research_remove",
      "before_apply", "before_sync");
}

namespace history {

// The commit trailer keys of a version.
namespace trailer {
inline constexpr std::string_view kKind = "Zazuv-Kind";
inline constexpr std::string_view kReason = "Zazuv-Reason";
inline constexpr std::string_view kDevice = "Zazuv-Device";
inline constexpr std::string_view kWords = "Zazuv-Words";
inline constexpr std::string_view kChars = "Zazuv-Chars";
inline constexpr std::string_view kTitle = "Zazuv-Title";
inline constexpr std::string_view kOrigin = "Zazuv-Origin";
}  // namespace trailer

// The stored texts ("checkpoint", "before_sync", ...).
std::string_view kind_text(VersionKind kind);
std::string_view reason_text(CheckpointReason reason);

// Reading a version back from its trailers: a missing kind, or one that is
// none of the texts (compared exactly), gives `checkpoint`. The reason is
// kept only for a checkpoint, and only when it is one of the texts. Such a
// version is still listed and nothing is reported.
VersionKind kind_from_trailer(std::optional<std::string_view> text);
std::optional<CheckpointReason> reason_from_trailer(VersionKind kind, std::optional<std::string_view> text);

}  // namespace history
}  // namespace zazuv
