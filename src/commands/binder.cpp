// Binder and trash commands: the tree, creating, moving, renaming,
// trashing and restoring nodes, and deleting trashed items for good.
#include "commands/areas.hpp"
#include "core/project/binder/binder_create.hpp"
#include "core/project/binder/binder_move.hpp"
#include "core/project/binder/binder_trash.hpp"
#include "core/project/binder/binder_tree.hpp"
#include "core/project/records/binder_node.hpp"
#include "core/project/records/meta_patch.hpp"
#include "core/project/records/trash_deleted.hpp"
#include "core/trash/purge.hpp"

namespace zazuv::commands::binder_area {

// Reads no arguments, so there is nothing to check before the project is asked for.
Reply tree(Call& call) {
  return state_locked(call, [](ProjectHandle& p) -> Result<BinderTree> { return binder::tree_locked(p); });
}

Reply create(Call& call) {
  Args args(call);
  auto parent = args.get<std::string>("parent");
  auto kind = args.get<NodeKind>("kind");
  auto title = args.get<std::string>("title");
  // The position may be left out here, unlike in `move`, where it is required. An empty optional
  // is passed on as it is, and create_node_op settles the place.
  auto index = args.get<std::optional<std::uint32_t>>("index");
  auto tmpl = args.get<std::optional<std::string>>("template");
  auto meta = args.get<std::optional<MetaPatch>>("meta");
  if (!args) return args.error();
  // The lambda borrows the arguments by reference, so it has to run before this function returns.
  // Work handed to a background thread must own copies instead, as the run_blocking lambdas of the
  // assets commands do.
  return state_locked(call, [&](ProjectHandle& p) {
    return binder::create_node_op(p, parent, kind, title, index, tmpl, meta);
  });
}

Reply move(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto parent = args.get<std::string>("parent");
  auto index = args.get<std::uint32_t>("index");
  // One test covers the three reads above. With a bad argument the handler returns here, before
  // the project is touched, so nothing is moved halfway.
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return binder::move_node(p, id, parent, index); });
}

Reply rename(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto title = args.get<std::string>("title");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return binder::rename_node(p, id, title); });
}

// Takes only the id: no file name comes from the caller, so rename_file has to work out the new
// one from the project itself. `rename` is the command that takes a title.
Reply rename_file(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return project::rename_file(p, id); });
}

Reply trash_node(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return trash::trash_node(p, id); });
}

Reply restore_node(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return trash::restore_node(p, id); });
}

// Deleting for good and emptying the trash go through with_handle, while the other handlers of
// this area use state_locked.
Reply trash_delete(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return with_handle(call, [&](ProjectHandle& p) { return trash::delete_from_trash(p, id); });
}

Reply trash_empty(Call& call) {
  return with_handle(call, [](ProjectHandle& p) { return trash::empty_trash(p); });
}

}  // namespace zazuv::commands::binder_area

namespace zazuv::commands {

void register_binder(CommandRegistry& r) {
  using namespace binder_area;
  // Command names and function names differ in places: "node_trash" leads to trash_node, but
  // "trash_delete" to trash_delete. Each name must also stand in the command table, since `add`
  // refuses an unlisted one with a logged warning, and its result is not looked at here.
  r.add("binder_tree", tree);
  r.add("node_create", create);
  r.add("node_move", move);
  r.add("node_rename", rename);
  r.add("node_rename_file", rename_file);
  r.add("node_trash", trash_node);
  r.add("node_restore", restore_node);
  r.add("trash_delete", trash_delete);
  r.add("trash_empty", trash_empty);
}

}  // namespace zazuv::commands
