#pragma once
// Boards: one JSON Canvas file per board in `codex/boards`, named by its id.
// Listed, read, created, saved against the revision the interface last saw,
// renamed without replacing another board, and deleted. Every operation
// runs under the store lock and ends by refreshing the codex index and
// handing on the pending project events once the lock is released.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/boards/board_records.hpp"

namespace zazuv {
struct ProjectHandle;
struct ProjectStore;
struct ProjectFiles;
}  // namespace zazuv

namespace zazuv::boards {

inline constexpr std::string_view kBoardsFolder = "codex/boards";
inline constexpr std::string_view kCanvasExtension = ".canvas";

// The id trimmed; refused ("invalid board id: {}" with the id as received)
// when empty, starting with ".", holding "/", "\", ".." or a control
// character, or ending in ".canvas".
Result<std::string> check_board_id(std::string_view id);
// A file-name stem made from a board name that passes the id rules.
std::string board_stem(std::string_view name);
std::string board_path(std::string_view id);

// The nodes and edges of a board file; Format naming the path otherwise.
Result<RawCanvas> parse_canvas(const ProjectFiles& files, std::string_view path, std::string_view bytes);

// What a board file holds beyond the records: the keys of its nodes and
// edges that the records do not model (by the node's or edge's id; other
// programs' keys, and JSON Canvas keys such as `subpath` and `background`)
// and its own keys beside `nodes` and `edges`. Each is kept as compact JSON
// members (`"key":value`, joined by commas) in the order of the file.
struct KeptKeys {
  std::map<std::string, std::string, std::less<>> nodes;
  std::map<std::string, std::string, std::less<>> edges;
  std::vector<std::string> top;  // one `"key": value` each, as the file's lines
};
// The kept keys of a file's text; none when it is no JSON object. Of ids
// given twice the first counts.
KeptKeys kept_keys(std::string_view bytes);

// The file text: one node or edge per line, four lines for an empty board.
// Every record has a JSON form, so rendering cannot fail. Kept keys follow
// the record's own: a node's or edge's after its last key (only the first
// of an id given twice gets them), the file's one a line after the edges.
std::string render_canvas(const std::vector<BoardNode>& nodes, const std::vector<BoardEdge>& edges,
                          const KeptKeys& kept = {});
BoardInfo board_info(std::string_view id, std::string_view path, std::string_view bytes, std::size_t nodes,
                     std::size_t edges, const std::set<std::string>& conflicted);
// The board paths with an open conflict record; empty when the scan fails.
std::set<std::string> conflicted_paths(const ProjectStore& store);

Result<std::vector<BoardInfo>> list_boards(ProjectHandle& handle);
Result<BoardData> read_board(ProjectHandle& handle, std::string_view id);
Result<BoardData> create_board(ProjectHandle& handle, std::string_view name, const std::vector<BoardNode>& nodes,
                               const std::vector<BoardEdge>& edges);
Result<BoardData> save_board(ProjectHandle& handle, std::string_view id, const std::vector<BoardNode>& nodes,
                             const std::vector<BoardEdge>& edges, const std::optional<std::string>& expected_rev);
Result<BoardInfo> rename_board(ProjectHandle& handle, std::string_view id, std::string_view name);
Result<void> delete_board(ProjectHandle& handle, std::string_view id);

}  // namespace zazuv::boards
