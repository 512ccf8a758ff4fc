// The name generator and names shortlist commands. names_info and
// names_generate need no project and take no lock; the shortlist commands
// hold the state lock for their whole run.
#include "commands/areas.hpp"
#include "core/names/generate.hpp"
#include "core/names/name_json.hpp"
#include "core/names/names_data.hpp"
#include "core/names/shortlist.hpp"

namespace zazuv::commands::names_area {

Reply info(Call&) { return reply_value(names::info(names::data())); }

Reply generate(Call& call) {
  Args args(call);
  auto filter = args.get<NameFilter>("filter");
  if (!args) return args.error();
  return reply(names::generate(names::data(), filter, names::now_nanos()));
}

Reply shortlist(Call& call) {
  return state_locked(call, [](ProjectHandle& p) { return names::shortlist(p); });
}

Reply shortlist_set(Call& call) {
  Args args(call);
  auto list = args.get<std::vector<GeneratedName>>("names");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return names::set_shortlist(p, list); });
}

Reply shortlist_toggle(Call& call) {
  Args args(call);
  auto name = args.get<GeneratedName>("name");
  auto on = args.get<bool>("on");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return names::toggle_shortlist(p, name, on); });
}

}  // namespace zazuv::commands::names_area

namespace zazuv::commands {

void register_names(CommandRegistry& r) {
  using namespace names_area;
  r.add("names_info", info);
  r.add("names_generate", generate);
  r.add("names_shortlist", shortlist);
  r.add("names_shortlist_set", shortlist_set);
  r.add("names_shortlist_toggle", shortlist_toggle);
}

}  // namespace zazuv::commands
