// The family commands. family_suggest needs no project and takes no lock;
// family_create, codex_family_link and codex_family_unlink hold the state
// lock for their whole run.
#include "commands/areas.hpp"
#include "core/family/family_create.hpp"
#include "core/family/family_json.hpp"
#include "core/family/family_links.hpp"
#include "core/family/family_rules.hpp"
#include "core/family/suggest.hpp"
#include "core/names/names_data.hpp"

namespace zazuv::commands::family_area {

// Names, rules and the current time are passed in beside the request, so the answer does not rest
// on the request alone. reply() turns the result into JSON, or into an error.
Reply suggest(Call& call) {
  Args args(call);
  auto request = args.get<FamilyRequest>("request");
  if (!args) return args.error();
  return reply(family::suggest(names::data(), family::rules(), request, names::now_nanos()));
}

// The whole plan is decoded before the state lock is taken; create_family then runs with no other
// state-locked command in between.
Reply create(Call& call) {
  Args args(call);
  auto plan = args.get<FamilyPlan>("plan");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return family::create_family(p, plan); });
}

Reply link(Call& call) {
  Args args(call);
  auto from_id = args.get<std::string>("fromId");
  auto relation = args.get<FamilyRelation>("relation");
  auto of_id = args.get<std::string>("ofId");
  // Reads stop mattering at the first failure: an unknown relation is reported even when ofId is
  // missing too, because ofId is then never looked at.
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return family::link_relatives(p, from_id, relation, of_id); });
}

Reply unlink(Call& call) {
  Args args(call);
  auto a_id = args.get<std::string>("aId");
  auto b_id = args.get<std::string>("bId");
  // The relation may be left out here, though link requires it; unlink_relatives then gets an
  // empty optional and not a default relation.
  auto relation = args.get<std::optional<FamilyRelation>>("relation");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return family::unlink_relatives(p, a_id, b_id, relation); });
}

}  // namespace zazuv::commands::family_area

namespace zazuv::commands {

void register_family(CommandRegistry& r) {
  using namespace family_area;
  r.add("family_suggest", suggest);
  r.add("family_create", create);
  r.add("codex_family_link", link);
  r.add("codex_family_unlink", unlink);
}

}  // namespace zazuv::commands
