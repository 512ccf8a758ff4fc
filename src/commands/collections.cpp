// Collection and custom field commands.
#include "commands/areas.hpp"
#include "core/collections/collection.hpp"
#include "core/collections/collections.hpp"
#include "core/project/records/project_defs_json.hpp"
#include "core/project/records/project_info.hpp"
#include "core/snapshot/project_file_setters.hpp"

namespace zazuv::commands::collections_area {

Reply list(Call& call) {
  return state_locked(call, [](ProjectHandle& p) { return collections::list_collections(p); });
}

Reply save(Call& call) {
  Args args(call);
  // The collection arrives as one whole record, its id included if it has one, so there is no
  // separate id argument to keep in step with it.
  auto collection = args.get<Collection>("collection");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return collections::save_collection(p, collection); });
}

Reply remove(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return collections::delete_collection(p, id); });
}

// Evaluates a collection the project already holds, found by its id. `preview` is the counterpart
// that takes the query itself and needs no saved collection.
Reply eval(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return collections::eval_collection(p, id); });
}

Reply preview(Call& call) {
  Args args(call);
  auto query = args.get<SmartQuery>("query");
  // A query that cannot be read is refused here, before the project is locked.
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return collections::preview_query(p, query); });
}

Reply fields_set(Call& call) {
  Args args(call);
  // The full list of field definitions, not a change to one of them: a caller that wants to add a
  // field sends the existing ones along with it.
  auto fields = args.get<std::vector<FieldDef>>("fields");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return project::set_fields(p, fields); });
}

}  // namespace zazuv::commands::collections_area

namespace zazuv::commands {

void register_collections(CommandRegistry& r) {
  using namespace collections_area;
  r.add("collections_list", list);
  r.add("collection_save", save);
  r.add("collection_delete", remove);
  r.add("collection_eval", eval);
  r.add("collection_preview", preview);
  r.add("fields_set", fields_set);
}

}  // namespace zazuv::commands
