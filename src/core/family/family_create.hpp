#pragma once
// Creating a family: one character entry for each new person of a plan,
// each linked to every other person of the family, and the links of the
// person's own entry when it already exists.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/family/family_records.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/codex_entry.hpp"

namespace zazuv {

struct FamilyCreated {
  std::vector<std::string> ids;     // the person's entry, then each member's, in plan order
  std::vector<CodexEntry> entries;  // those entries as the codex list shows them
};

}  // namespace zazuv

namespace zazuv::family {

Result<FamilyCreated> create_family(ProjectHandle& handle, const FamilyPlan& plan);

}  // namespace zazuv::family
