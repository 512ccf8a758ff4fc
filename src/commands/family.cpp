// The family commands. family_suggest needs no project and takes no lock;
// family_create, codex_family_link and codex_family_unlink answer
// not_implemented until their handlers are entered here.
#include "commands/areas.hpp"
#include "core/family/family_json.hpp"
#include "core/family/family_rules.hpp"
#include "core/family/suggest.hpp"
#include "core/names/names_data.hpp"

namespace zazuv::commands::family_area {

Reply suggest(Call& call) {
  Args args(call);
  auto request = args.get<FamilyRequest>("request");
  if (!args) return args.error();
  return reply(family::suggest(names::data(), family::rules(), request, names::now_nanos()));
}

}  // namespace zazuv::commands::family_area

namespace zazuv::commands {

void register_family(CommandRegistry& r) {
  using namespace family_area;
  r.add("family_suggest", suggest);
}

}  // namespace zazuv::commands
