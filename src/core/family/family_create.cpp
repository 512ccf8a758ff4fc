/*
 * Turns a family plan into character entries within one codex operation. The plan and an existing
 * person are checked before an entry is created, then all ids are drawn, the links planned between
 * them, the entries created and the existing person's entry extended.
 */
#include "core/family/family_create.hpp"

#include <algorithm>
#include <set>

#include "base/unicode.hpp"
#include "core/codex/codex_op.hpp"
#include "core/codex/create_entry.hpp"
#include "core/codex/entry_name.hpp"
#include "core/codex/read_entry.hpp"
#include "core/family/family_edit.hpp"
#include "core/family/family_links.hpp"
#include "core/family/family_plan.hpp"

namespace zazuv::family {

Result<FamilyCreated> create_family(ProjectHandle& handle, const FamilyPlan& plan) {
  return codex::run_codex_op(handle, false, [&](ProjectStore& store) -> Result<FamilyCreated> {
    TRY(check_plan(plan));
    if (plan.person.entry) TRY(require_character(store, *plan.person.entry));

    std::set<std::string> drawn;
    std::vector<std::string> ids;
    // ids[0] is the person and ids[i] is plan.members[i - 1]. `drawn` goes into each draw because
    // the index does not hold these ids until the entries are created.
    ids.push_back(plan.person.entry ? *plan.person.entry : fresh_member_id(store.index, drawn));
    for (std::size_t i = 0; i < plan.members.size(); ++i) ids.push_back(fresh_member_id(store.index, drawn));
    const std::vector<std::vector<FamilyLink>> links = plan_links(plan, ids);

    // An existing person is left out by starting at 1; add_links below gives that entry links[0]
    // instead.
    for (std::size_t i = plan.person.entry ? 1 : 0; i < ids.size(); ++i) {
      const GeneratedName& name = i == 0 ? plan.person.name : plan.members[i - 1].name;
      codex::NewEntry entry;
      entry.kind = kinds::Kind{CodexKind::character, {}};
      entry.title = unicode::trim_white_space(name.display);
      for (std::string& text : member_aliases(plan, i, entry.title))
        entry.aliases.push_back(Alias{std::move(text), AliasCase::auto_, false});
      // Generated relatives start blank: no template, not the character one.
      entry.template_id = std::string();
      entry.name = codex::entry_name_of(name);
      entry.family = links[i];
      entry.id = ids[i];
      TRY(codex::create_entry(store, entry));
    }
    if (plan.person.entry) TRY(add_links(store, *plan.person.entry, links[0]));

    codex::rebuild_mention_index(store, false);
    FamilyCreated made{ids, {}};
    // These follow the order of collect_entries, which need not be that of `ids`.
    for (CodexEntry& e : codex::collect_entries(store))
      if (std::find(ids.begin(), ids.end(), e.id) != ids.end()) made.entries.push_back(std::move(e));
    return made;
  });
}

}  // namespace zazuv::family
