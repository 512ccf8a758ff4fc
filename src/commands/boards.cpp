// The board commands: boards listed, read, created, saved against their
// revision, renamed and deleted.
#include "commands/areas.hpp"
#include "core/boards/board_records.hpp"
#include "core/boards/boards.hpp"

namespace zazuv::commands::boards_area {

// Needs no arguments; the project is the only input.
Reply list(Call& call) {
  return state_locked(call, [&](ProjectHandle& p) { return boards::list_boards(p); });
}

Reply read(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return boards::read_board(p, id); });
}

Reply create(Call& call) {
  Args args(call);
  auto name = args.get<std::string>("name");
  auto nodes = args.get<std::optional<std::vector<BoardNode>>>("nodes");
  auto edges = args.get<std::optional<std::vector<BoardEdge>>>("edges");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) {
    // Either list may be left out, and a missing one becomes an empty list: a call with only a
    // name creates a board with no nodes and no edges. create_board therefore never has to tell a
    // missing list from an empty one.
    return boards::create_board(p, name, nodes.value_or(std::vector<BoardNode>{}),
                                edges.value_or(std::vector<BoardEdge>{}));
  });
}

Reply save(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  // Both lists are required here, unlike in `create`, so a call that leaves one out is refused
  // instead of being taken as a board without nodes or edges.
  auto nodes = args.get<std::vector<BoardNode>>("nodes");
  auto edges = args.get<std::vector<BoardEdge>>("edges");
  // The revision the caller expects the board to have. It may be missing, and the empty optional
  // is then passed on; the comparison is left to save_board.
  auto expected = args.get<std::optional<std::string>>("expectedRev");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return boards::save_board(p, id, nodes, edges, expected); });
}

Reply rename(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto name = args.get<std::string>("name");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return boards::rename_board(p, id, name); });
}

// `delete` is a reserved word in C++ and cannot name a function, so the handler for "board_delete"
// is called remove.
Reply remove(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return boards::delete_board(p, id); });
}

}  // namespace zazuv::commands::boards_area

namespace zazuv::commands {

void register_boards(CommandRegistry& r) {
  using namespace boards_area;
  r.add("board_list", list);
  r.add("board_read", read);
  r.add("board_create", create);
  r.add("board_save", save);
  r.add("board_rename", rename);
  r.add("board_delete", remove);
}

}  // namespace zazuv::commands
