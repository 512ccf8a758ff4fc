#pragma once
// The family a writer assembled, before it becomes codex entries: its
// refusals, the relation between any two of its persons, the links of each,
// the aliases of each entry and the fresh ids.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/family/family_records.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/records/codex_entry.hpp"

namespace zazuv::family {

inline constexpr std::size_t kMaxFamilyMembers = 30;

// The refusals that need no project, in their order; "the title is empty"
// for a blank display.
Result<void> check_plan(const FamilyPlan& plan);
std::size_t count_members(const FamilyPlan& plan, const std::function<bool(const FamilyMember&)>& test);

// What the person at index i is to the one at index j (the person is 0,
// the members 1, 2, … in plan order); none when the table gives no link.
std::optional<FamilyRelation> relation_between(const FamilyPlan& plan, std::size_t i, std::size_t j);
// For each index, its links to every other index in ascending order.
std::vector<std::vector<FamilyLink>> plan_links(const FamilyPlan& plan, const std::vector<std::string>& ids);
// The other names of the index's name, less its patronyms and the family
// names another person of the plan carries too.
std::vector<std::string> member_aliases(const FamilyPlan& plan, std::size_t index, std::string_view title);
// A new id that is neither a node of the project nor drawn before; added
// to `drawn`.
std::string fresh_member_id(const BinderIndex& index, std::set<std::string>& drawn);

}  // namespace zazuv::family
