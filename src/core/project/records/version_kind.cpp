/*
 * Converts version kinds and checkpoint reasons to their stored texts and back through the
 * json_enum tables, so both directions follow the same list.
 */
#include "core/project/records/version_kind.hpp"

namespace zazuv::history {

std::string_view kind_text(VersionKind kind) { return json::enum_text(kind); }
std::string_view reason_text(CheckpointReason reason) { return json::enum_text(reason); }

VersionKind kind_from_trailer(std::optional<std::string_view> text) {
  if (!text) return VersionKind::checkpoint;
  return json::enum_from_text<VersionKind>(*text).value_or(VersionKind::checkpoint);
}

std::optional<CheckpointReason> reason_from_trailer(VersionKind kind, std::optional<std::string_view> text) {
  // A snapshot whose reason trailer reads "manual" still gets no reason.
  if (kind != VersionKind::checkpoint || !text) return std::nullopt;
  return json::enum_from_text<CheckpointReason>(*text);
}

}  // namespace zazuv::history
