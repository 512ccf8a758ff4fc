/*
 * Checks an assembled family and works out what its codex entries will hold. Persons are addressed
 * by one index throughout: 0 is the person the family is built around, and i is plan.members[i -
 * 1]. relation_between decides a single ordered pair from the two roles, sides and genders, and
 * plan_links runs it over the pairs to give each person their own links. Names are compared across
 * the same index range to keep a shared family name from becoming an alias.
 */
#include "core/family/family_plan.hpp"

#include <algorithm>

#include "base/ids.hpp"
#include "base/unicode.hpp"
#include "core/codex/entry_name.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace zazuv::family {

namespace {

// The person is index 0 and plays no role of the member table.
struct Place {
  // Roles are relative to the person, who therefore has none; relation_between tests for the empty
  // role to recognise them.
  std::optional<FamilyRole> role;  // none: the person
  std::optional<FamilySide> side;
  NameGender gender = NameGender::u;
};

Place place_of(const FamilyPlan& plan, std::size_t i) {
  if (i == 0) return {std::nullopt, std::nullopt, plan.person.name.gender};
  const FamilyMember& m = plan.members[i - 1];
  return {m.role, m.side, m.name.gender};
}

// Used where the role does not tell father from mother, as for the person, a spouse or a
// grandparent; an unknown gender gives the neutral "parent".
FamilyRelation parent_by_gender(NameGender g) {
  switch (g) {
    case NameGender::m: return FamilyRelation::father;
    case NameGender::f: return FamilyRelation::mother;
    case NameGender::u: break;
  }
  return FamilyRelation::parent;
}

const GeneratedName& name_at(const FamilyPlan& plan, std::size_t i) {
  return i == 0 ? plan.person.name : plan.members[i - 1].name;
}

}  // namespace

std::size_t count_members(const FamilyPlan& plan, const std::function<bool(const FamilyMember&)>& test) {
  return static_cast<std::size_t>(std::count_if(plan.members.begin(), plan.members.end(), test));
}

Result<void> check_plan(const FamilyPlan& plan) {
  if (plan.members.empty()) return fail(CoreError::Invalid("a family needs a member"));
  // The limit counts members without the person, so the largest family has 31 persons.
  if (plan.members.size() > kMaxFamilyMembers) return fail(CoreError::Invalid("a family has at most 30 members"));
  TRY(project::require_title(plan.person.name.display));
  for (const FamilyMember& m : plan.members) TRY(project::require_title(m.name.display));
  // Siblings and children are not limited here, other than by the total.
  for (FamilyRole role : {FamilyRole::father, FamilyRole::mother, FamilyRole::spouse})
    if (count_members(plan, [&](const FamilyMember& m) { return m.role == role; }) > 1)
      return fail(CoreError::Invalid("one father, mother and spouse at most"));
  // relation_between ties a grandparent to the father or the mother by side, so one without a side
  // could not be placed.
  if (count_members(plan, [](const FamilyMember& m) { return m.role == FamilyRole::grandparent && !m.side; }) > 0)
    return fail(CoreError::Invalid("a grandparent needs a side"));
  // Two a side also means that grandparents sharing a side can be read as one couple.
  for (FamilySide side : {FamilySide::paternal, FamilySide::maternal})
    if (count_members(plan, [&](const FamilyMember& m) { return m.role == FamilyRole::grandparent && m.side == side; }) > 2)
      return fail(CoreError::Invalid("two grandparents a side at most"));
  return {};
}

// Reads as "i is the result of j", so swapping the arguments gives the other end: for a person and
// their father, (0, 1) is child and (1, 0) is father. A change to one branch needs the matching
// change in the branch of the other role, or the two entries will disagree.
std::optional<FamilyRelation> relation_between(const FamilyPlan& plan, std::size_t i, std::size_t j) {
  using Role = FamilyRole;
  using Rel = FamilyRelation;
  const Place self = place_of(plan, i);
  const Place other = place_of(plan, j);
  const auto other_is = [&](Role r) { return other.role == r; };
  if (!self.role) {  // the person
    if (!other.role) return std::nullopt;
    switch (*other.role) {
      case Role::father:
      case Role::mother: return Rel::child;
      case Role::sibling: return Rel::sibling;
      case Role::spouse: return Rel::spouse;
      // The role belongs to the other person, but the word describes self, so the person's own
      // gender picks father, mother or parent.
      case Role::child: return parent_by_gender(self.gender);
      case Role::grandparent: return Rel::grandchild;
    }
    return std::nullopt;
  }
  switch (*self.role) {
    case Role::father:
    case Role::mother: {
      const Rel as_parent = *self.role == Role::father ? Rel::father : Rel::mother;
      const Role partner = *self.role == Role::father ? Role::mother : Role::father;
      // A father is the child of paternal grandparents only, and a mother of maternal ones; the
      // opposite side gets no link.
      const FamilySide own_side = *self.role == Role::father ? FamilySide::paternal : FamilySide::maternal;
      if (!other.role || other_is(Role::sibling)) return as_parent;
      if (other_is(partner)) return Rel::spouse;
      if (other_is(Role::grandparent) && other.side == own_side) return Rel::child;
      return std::nullopt;
    }
    // A sibling has the same parents and grandparents as the person, but gets no link to the
    // person's spouse or children.
    case Role::sibling:
      if (!other.role || other_is(Role::sibling)) return Rel::sibling;
      if (other_is(Role::father) || other_is(Role::mother)) return Rel::child;
      if (other_is(Role::grandparent)) return Rel::grandchild;
      return std::nullopt;
    case Role::spouse:
      if (!other.role) return Rel::spouse;
      // A plan's children are taken as children of the spouse as well as of the person.
      if (other_is(Role::child)) return parent_by_gender(self.gender);
      return std::nullopt;
    case Role::child:
      if (!other.role || other_is(Role::spouse)) return Rel::child;
      if (other_is(Role::child)) return Rel::sibling;
      return std::nullopt;
    case Role::grandparent:
      if (!other.role || other_is(Role::sibling)) return Rel::grandparent;
      if (other_is(Role::father) && self.side == FamilySide::paternal) return parent_by_gender(self.gender);
      if (other_is(Role::mother) && self.side == FamilySide::maternal) return parent_by_gender(self.gender);
      // Equal sides make a couple; grandparents of different sides stay unlinked.
      if (other_is(Role::grandparent) && other.side == self.side) return Rel::spouse;
      return std::nullopt;
  }
  return std::nullopt;
}

// ids must hold one id for each person in index order, the person's first, so at least members + 1
// of them; the size is not checked here. Each pair is visited in both orders, so a link and its
// inverse land in separate lists.
std::vector<std::vector<FamilyLink>> plan_links(const FamilyPlan& plan, const std::vector<std::string>& ids) {
  const std::size_t n = plan.members.size() + 1;
  std::vector<std::vector<FamilyLink>> out(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (i != j)
        if (auto r = relation_between(plan, i, j)) out[i].push_back({*r, ids[j]});
  return out;
}

std::vector<std::string> member_aliases(const FamilyPlan& plan, std::size_t index, std::string_view title) {
  const GeneratedName& name = name_at(plan, index);
  auto is_part = [](const GeneratedName& n, NamePartKind kind, const std::string& text) {
    return std::any_of(n.parts.begin(), n.parts.end(), [&](const NamePart& p) {
      return p.kind == kind && unicode::trim_white_space(p.text) == text;
    });
  };
  // Looks through the person and the members alike, hence the inclusive bound, and skips the index
  // itself, whose own family name would always match.
  auto shared_elsewhere = [&](const std::string& text) {
    for (std::size_t k = 0; k <= plan.members.size(); ++k)
      if (k != index && is_part(name_at(plan, k), NamePartKind::family, text)) return true;
    return false;
  };
  std::vector<std::string> out;
  for (Alias& a : codex::distinct_other_names(name, unicode::trim_white_space(title))) {
    // Patronyms go first and without a condition; a family name goes only if shared. If the person
    // and the father both carry "Weber", neither gets it as an alias, while a mother's unshared
    // "Brandt" stays.
    if (is_part(name, NamePartKind::patronym, a.text)) continue;
    if (is_part(name, NamePartKind::family, a.text) && shared_elsewhere(a.text)) continue;
    out.push_back(std::move(a.text));
  }
  return out;
}

std::string fresh_member_id(const BinderIndex& index, std::set<std::string>& drawn) {
  std::string id = ids::new_id(index.entries, drawn);
  // Ids drawn for one family are not in the index yet, so recording them here keeps the next call
  // from returning the same one.
  drawn.insert(id);
  return id;
}

}  // namespace zazuv::family
