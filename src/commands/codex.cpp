// Codex and template commands.
#include "commands/areas.hpp"
#include "core/codex/codex_json.hpp"
#include "core/codex/create_entry.hpp"
#include "core/codex/kind_ops.hpp"
#include "core/codex/mention_index.hpp"
#include "core/codex/set_entry.hpp"
#include "core/names/name_json.hpp"
#include "core/project/records/template_info.hpp"
#include "core/project/templates/template_save.hpp"
#include "core/project/templates/template_store.hpp"

namespace zazuv::commands::codex_area {

Reply templates_list(Call& call) {
  return state_locked(call, [](ProjectHandle& p) { return templates::list_locked(p); });
}

// `from` and `title` are both required and are checked before the project is locked, so a bad call
// never reaches save_template.
Reply template_save(Call& call) {
  Args args(call);
  auto from = args.get<std::string>("from");
  auto title = args.get<std::string>("title");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return templates::save_template(p, from, title); });
}

Reply list(Call& call) {
  // list_entries hands back the entries with no error case. They are wrapped in a Result by hand
  // so that this callback has the same form as those that can fail.
  return state_locked(call, [](ProjectHandle& p) { return Result<std::vector<CodexEntry>>(codex::list_entries(p)); });
}

Reply create(Call& call) {
  Args args(call);
  auto kind = args.get<CodexKind>("kind");
  // The custom kind and the template may be left out and are then passed on as empty optionals.
  // The aliases may not: an entry without aliases is created by sending an empty list.
  auto custom_kind = args.get<std::optional<std::string>>("customKind");
  auto title = args.get<std::string>("title");
  auto aliases = args.get<std::vector<Alias>>("aliases");
  auto template_id = args.get<std::optional<std::string>>("template");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) {
    return codex::create_entry_op(p, kind, custom_kind, title, aliases, template_id);
  });
}

// Takes one whole GeneratedName where `create` takes separate fields, so kind, title and aliases
// are not arguments here; create_from_name_op has to derive what the entry needs from that record.
Reply from_name(Call& call) {
  Args args(call);
  auto name = args.get<GeneratedName>("name");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return codex::create_from_name_op(p, name); });
}

Reply kind_create(Call& call) {
  Args args(call);
  auto name = args.get<std::string>("name");
  auto color = args.get<Ink>("color");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return kinds::create_kind(p, name, color); });
}

Reply kind_set(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  // The changes come as one patch next to the id, so a new property of a kind needs a change to
  // CodexKindPatch and set_kind, not to this handler.
  auto patch = args.get<CodexKindPatch>("patch");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return kinds::set_kind(p, id, patch); });
}

Reply kind_delete(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  // Optional: without it delete_kind gets an empty value and has to decide by itself what the
  // deletion means for the kind's entries.
  auto move_to = args.get<std::optional<CodexKindMove>>("moveTo");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return kinds::delete_kind(p, id, move_to); });
}

Reply set(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto patch = args.get<CodexPatch>("patch");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return codex::set_entry(p, id, patch); });
}

Reply patterns(Call& call) {
  // Wrapped by hand for the same reason as in `list`.
  return state_locked(call, [](ProjectHandle& p) { return Result<std::vector<CodexPattern>>(codex::list_patterns(p)); });
}

Reply mentions(Call& call) {
  Args args(call);
  // The key is "entryId", not "id" as in the other handlers here; a caller that sends "id" does
  // not supply this argument.
  auto entry_id = args.get<std::string>("entryId");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return codex::mentions_of_entry(p, entry_id); });
}

}  // namespace zazuv::commands::codex_area

namespace zazuv::commands {

void register_codex(CommandRegistry& r) {
  using namespace codex_area;
  // The names are matched exactly against the command table. The order of these lines does not
  // matter, because `add` finds each slot by name.
  r.add("templates_list", templates_list);
  r.add("template_save", template_save);
  r.add("codex_list", list);
  r.add("codex_create", create);
  r.add("codex_kind_create", kind_create);
  r.add("codex_kind_set", kind_set);
  r.add("codex_kind_delete", kind_delete);
  r.add("codex_from_name", from_name);
  r.add("codex_set", set);
  r.add("codex_patterns", patterns);
  r.add("mentions", mentions);
}

}  // namespace zazuv::commands
