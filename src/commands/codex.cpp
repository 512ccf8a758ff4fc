// Codex and template commands. The template commands are built; the codex
// ones answer not_implemented until their handlers are entered here.
#include "commands/areas.hpp"
#include "core/project/records/template_info.hpp"
#include "core/project/templates/template_save.hpp"
#include "core/project/templates/template_store.hpp"

namespace zazuv::commands::codex_area {

Reply templates_list(Call& call) {
  return state_locked(call, [](ProjectHandle& p) { return templates::list_locked(p); });
}

Reply template_save(Call& call) {
  Args args(call);
  auto from = args.get<std::string>("from");
  auto title = args.get<std::string>("title");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return templates::save_template(p, from, title); });
}

}  // namespace zazuv::commands::codex_area

namespace zazuv::commands {

void register_codex(CommandRegistry& r) {
  using namespace codex_area;
  r.add("templates_list", templates_list);
  r.add("template_save", template_save);
}

}  // namespace zazuv::commands
