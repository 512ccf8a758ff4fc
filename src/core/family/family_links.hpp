#pragma once
// Family links between character entries: one relation recorded, or the
// relations between two characters removed from both entries. Both reply
// with the codex entry list after the mention index is rebuilt.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/codex_entry.hpp"

namespace zazuv::family {

// What B is to A when A is the given relation of B.
std::span<const FamilyRelation> inverse_relations(FamilyRelation relation);
bool is_symmetric(FamilyRelation relation);
// A link {L, of X} matches (other, R) when X is other and R is absent, L, or
// an inverse of L.
bool unlink_matches(const FamilyLink& link, std::string_view other, std::optional<FamilyRelation> relation);

// The entry's path when the id names a live character entry.
Result<std::string> require_character(const ProjectStore& store, std::string_view id);

Result<std::vector<CodexEntry>> link_relatives(ProjectHandle& handle, std::string_view from_id,
                                               FamilyRelation relation, std::string_view of_id);
Result<std::vector<CodexEntry>> unlink_relatives(ProjectHandle& handle, std::string_view a_id,
                                                 std::string_view b_id, std::optional<FamilyRelation> relation);

}  // namespace zazuv::family
