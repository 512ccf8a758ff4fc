/*
 * Stores each board as a file in one folder and answers requests by reading, writing, moving or
 * removing that file. For an existing board the id is checked, then turned into a path; the file's
 * bytes are parsed into records and hashed, and the hash serves as the revision. A save compares
 * that revision, renders the records to text and merges in the keys that only the old file knows.
 * The codec at the top reads canvas coordinates, which may be fractional, as 32-bit integers.
 */
#include "core/boards/boards.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/hash/hash_hex.hpp"
#include "base/json/parse.hpp"
#include "base/json/writer.hpp"
#include "base/naming.hpp"
#include "base/unicode.hpp"
#include "core/codex/codex_op.hpp"
#include "core/project/conflicts/conflict_scan.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::json {

// Takes any finite JSON number: it is rounded to the nearest integer, halves away from zero, then
// held to the 32-bit range. So 2.5 gives 3, -2.5 gives -3 and 1e12 gives 2147483647. The finite
// check comes first because a NaN would pass through the clamp and have no defined integer value.
ReadStatus Codec<BoardCoord>::read(const Value& v, BoardCoord& out) {
  if (!v.is_number()) return read_fail(msg::invalid_type(msg::unexpected(v), "i32"), v.pos);
  const double d = v.as_number().as_double();
  if (!std::isfinite(d)) return read_fail(std::string(kCoordinateNotFinite), v.pos);
  const double r = std::round(d);
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // The clamp must stay before the cast, since converting an out-of-range double to an integer is
  // undefined.
  out.value = static_cast<std::int32_t>(std::clamp(r, lo, hi));
  return {};
}

}  // namespace zazuv::json

namespace zazuv::boards {

namespace {

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Expects text that is already trimmed. The bans on separators and ".." keep the path built from
// an id directly inside the boards folder; ".." is refused anywhere, so "a..b" fails too.
bool breaks_id_rules(std::string_view id) {
  if (id.empty() || id.front() == '.' || id.ends_with(kCanvasExtension)) return true;
  if (id.find_first_of("/\\") != std::string_view::npos || id.find("..") != std::string_view::npos) return true;
  // Decoded first because the controls 128 to 159 take two bytes in UTF-8, and their second byte
  // also occurs inside ordinary letters, so a test byte by byte would refuse valid names.
  const std::u32string chars = unicode::to_utf32(id);
  return std::any_of(chars.begin(), chars.end(), is_control);
}

// A count above 4294967295 stays at that maximum instead of wrapping to a small number.
std::uint32_t saturated(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

std::string file_name_of(std::string_view id) { return std::string(id) + std::string(kCanvasExtension); }

// Writes the inside of a JSON array, one record per line. T needs an `id` and a JSON form that is
// an object.
template <typename T>
void append_lines(std::string& out, const std::vector<T>& items,
                  const std::map<std::string, std::string, std::less<>>& kept) {
  // Nothing at all is written for an empty list, so the caller's brackets close up as `[]`.
  if (items.empty()) return;
  out += '\n';
  // The views point at the keys of `kept`, which stays unchanged during the loop.
  std::set<std::string_view> given;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += "    ";
    std::string line = json::to_json(items[i]);
    // The first of an id given twice takes the kept keys: a save never
    // holds more of them than the file it replaces.
    if (auto it = kept.find(items[i].id); it != kept.end() && given.insert(it->first).second) {
      // Reopens the finished object to add the members: `{"id":"a"}` with the kept text `"x":1`
      // becomes `{"id":"a","x":1}`. The comma relies on the record having written at least one
      // member.
      line.pop_back();
      line += ',';
      line += it->second;
      line += '}';
    }
    out += line;
    if (i + 1 < items.size()) out += ',';
    out += '\n';
  }
  out += "  ";
}

// `"key":value`, or with a blank after the colon as the file's own keys.
std::string member_text(const json::Member& m, std::string_view colon = ":") {
  std::string out;
  json::append_string(out, m.key);
  out += colon;
  out += json::write(m.value);
  return out;
}

// The members of each object with a text id that its record does not
// declare, by that id.
template <typename R>
void keep_undeclared(const json::Value* list, std::map<std::string, std::string, std::less<>>& out) {
  // `find` gives null for an absent key, so a file without the list keeps nothing and is no error.
  if (!list || !list->is_array()) return;
  for (const json::Value& item : list->as_array()) {
    if (!item.is_object()) continue;
    const json::Value* id = item.find("id");
    if (!id || !id->is_string() || out.contains(id->as_string())) continue;
    std::string members;
    for (const json::Member& m : item.as_object()) {
      if (json::declares_key<R>(m.key)) continue;
      if (!members.empty()) members += ',';
      members += member_text(m);
    }
    // Items with declared keys only get no entry: an empty text would make append_lines write a
    // comma right before the closing brace.
    if (!members.empty()) out.emplace(id->as_string(), std::move(members));
  }
}

BoardData data_of(const ProjectStore& store, std::string_view id, std::string_view path, std::string_view bytes,
                  std::vector<BoardNode> nodes, std::vector<BoardEdge> edges) {
  BoardData out;
  // The sizes are taken here, before the vectors are moved away below.
  out.info = board_info(id, path, bytes, nodes.size(), edges.size(), conflicted_paths(store));
  out.nodes = std::move(nodes);
  out.edges = std::move(edges);
  return out;
}

// The current bytes of an existing board: NotFound naming its path.
Result<std::string> board_bytes(const ProjectStore& store, std::string_view path) {
  auto bytes = TRY(project::read_optional(store.files, path));
  if (!bytes) return fail(CoreError::NotFoundPath(std::string(path)));
  return std::move(*bytes);
}

template <typename Work>
auto board_op(ProjectHandle& handle, Work&& work) {
  return codex::run_codex_op(handle, false, std::forward<Work>(work));
}

}  // namespace

// Callers must go on with the returned text, not with the id they passed in: " map " yields "map",
// and a blank id fails as empty.
Result<std::string> check_board_id(std::string_view id) {
  const std::string trimmed = unicode::trim_white_space(id);
  if (breaks_id_rules(trimmed)) return fail(CoreError::Invalid(fmt::format("invalid board id: {}", id)));
  return trimmed;
}

std::string board_stem(std::string_view name) {
  // The passes below run in this order. Dots go one at a time, so "a...b" becomes "a..b" and then
  // "a.b"; the extension is cut as often as it stands at the end, so "map.canvas.canvas" becomes
  // "map".
  std::string stem = naming::title_stem(name);
  // Cleaned so that the id the file gets can be opened again.
  for (std::size_t at; (at = stem.find("..")) != std::string::npos;) stem.erase(at, 1);
  while (stem.ends_with(kCanvasExtension)) stem.resize(stem.size() - kCanvasExtension.size());
  while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.pop_back();
  while (!stem.empty() && stem.front() == '.') stem.erase(0, 1);
  // Catches what one round of passes leaves over: "x.canvas." loses its last dot only after the
  // extension pass, still ends in ".canvas" and so becomes "untitled".
  if (breaks_id_rules(stem)) return "untitled";
  return stem;
}

// Does no checking, so the id must come from check_board_id or board_stem. "map" gives
// "codex/boards/map.canvas".
std::string board_path(std::string_view id) { return std::string(kBoardsFolder) + "/" + file_name_of(id); }

Result<RawCanvas> parse_canvas(const ProjectFiles& files, std::string_view path, std::string_view bytes) {
  auto canvas = json::read_text<RawCanvas>(bytes);
  if (!canvas) return fail(project::format_error(files, path, canvas.error()));
  return std::move(*canvas);
}

// Parses into plain JSON values rather than RawCanvas, because the records have no place for the
// keys wanted here.
KeptKeys kept_keys(std::string_view bytes) {
  KeptKeys kept;
  auto file = json::parse(bytes);
  if (!file || !file->is_object()) return kept;
  keep_undeclared<BoardNode>(file->find("nodes"), kept.nodes);
  keep_undeclared<BoardEdge>(file->find("edges"), kept.edges);
  for (const json::Member& m : file->as_object())
    if (!json::declares_key<RawCanvas>(m.key)) kept.top.push_back(member_text(m, ": "));
  return kept;
}

// Without records and kept keys the arrays stay on their own lines as `"nodes": [],` and `"edges":
// []` between the two braces.
std::string render_canvas(const std::vector<BoardNode>& nodes, const std::vector<BoardEdge>& edges,
                          const KeptKeys& kept) {
  std::string out = "{\n  \"nodes\": [";
  append_lines(out, nodes, kept.nodes);
  out += "],\n  \"edges\": [";
  append_lines(out, edges, kept.edges);
  out += ']';
  // Each member brings its own leading comma, which is valid because the edges array always stands
  // before it.
  for (const std::string& member : kept.top) {
    out += ",\n  ";
    out += member;
  }
  out += "\n}\n";
  return out;
}

// `bytes` must be exactly what the file holds: save_board hashes the file again and compares the
// result with this `rev`.
BoardInfo board_info(std::string_view id, std::string_view path, std::string_view bytes, std::size_t nodes,
                     std::size_t edges, const std::set<std::string>& conflicted) {
  BoardInfo info;
  info.id = std::string(id);
  info.name = info.id;
  info.path = std::string(path);
  info.node_count = saturated(nodes);
  info.edge_count = saturated(edges);
  info.rev = project::hash_hex(bytes);
  info.has_conflict = conflicted.contains(info.path);
  return info;
}

std::set<std::string> conflicted_paths(const ProjectStore& store) {
  std::set<std::string> out;
  auto entries = conflicts::scan_conflict_folder(store.files, store.index, *store.clock);
  // A failed scan only means that no board is marked as conflicted; listing, reading and saving
  // still succeed.
  if (!entries) return out;
  // The slash at the end keeps out sibling folders whose names merely begin the same way, such as
  // "codex/boards-old".
  const std::string prefix = std::string(kBoardsFolder) + "/";
  for (const auto& e : *entries)
    if (e.info.path.starts_with(prefix)) out.insert(e.info.path);
  return out;
}

Result<std::vector<BoardInfo>> list_boards(ProjectHandle& handle) {
  return board_op(handle, [&](ProjectStore& store) -> Result<std::vector<BoardInfo>> {
    std::vector<BoardInfo> out;
    auto folder = TRY(project::stat(store.files, kBoardsFolder));
    // A project without the folder has no boards yet, which is an empty list and not an error.
    if (!folder || !folder->is_dir) return out;
    // Scanned once for the whole list instead of once per board.
    const std::set<std::string> conflicted = conflicted_paths(store);
    for (const DirEntry& entry : TRY(project::list_dir(store.files, kBoardsFolder))) {
      // Names that start with a dot are passed over, as check_board_id would refuse their ids
      // anyway.
      if (entry.is_dir || entry.name.starts_with('.') || !entry.name.ends_with(kCanvasExtension)) continue;
      const std::string id = entry.name.substr(0, entry.name.size() - kCanvasExtension.size());
      const std::string path = std::string(kBoardsFolder) + "/" + entry.name;
      auto bytes = project::read_bytes(store.files, path);
      // One file that cannot be read or parsed costs only its own entry and a warning; the other
      // boards are still listed.
      if (!bytes) {
        util::warn(fmt::format("{}: could not read board: {}", path, bytes.error().message()));
        continue;
      }
      auto canvas = parse_canvas(store.files, path, *bytes);
      if (!canvas) {
        util::warn(fmt::format("{}: invalid JSON Canvas, skipped: {}", path, canvas.error().message()));
        continue;
      }
      out.push_back(board_info(id, path, *bytes, canvas->nodes.size(), canvas->edges.size(), conflicted));
    }
    // Sorts without regard to case, then by the exact name so that the order is fixed when two
    // names differ in case only: "Map" comes before "map".
    std::sort(out.begin(), out.end(), [](const BoardInfo& a, const BoardInfo& b) {
      const std::string la = unicode::to_lower(a.name), lb = unicode::to_lower(b.name);
      return la != lb ? la < lb : a.name < b.name;
    });
    return out;
  });
}

Result<BoardData> read_board(ProjectHandle& handle, std::string_view id) {
  return board_op(handle, [&](ProjectStore& store) -> Result<BoardData> {
    const std::string checked = TRY(check_board_id(id));
    const std::string path = board_path(checked);
    // The same bytes are parsed and hashed, so the revision handed out belongs to the content
    // returned with it.
    const std::string bytes = TRY(board_bytes(store, path));
    RawCanvas canvas = TRY(parse_canvas(store.files, path, bytes));
    return data_of(store, checked, path, bytes, std::move(canvas.nodes), std::move(canvas.edges));
  });
}

Result<BoardData> create_board(ProjectHandle& handle, std::string_view name, const std::vector<BoardNode>& nodes,
                               const std::vector<BoardEdge>& edges) {
  return board_op(handle, [&](ProjectStore& store) -> Result<BoardData> {
    const std::string title = TRY(project::require_title(name));
    const std::string stem = board_stem(title);
    const std::string text = render_canvas(nodes, edges);
    TRY(project::create_dir_all(store.files, kBoardsFolder));
    const std::vector<std::string> names = TRY(project::list_dir_names(store.files, kBoardsFolder));
    // The name is chosen against the folder's present entries, so a taken title leads to another
    // file name and not to a failure, unlike in rename_board.
    const std::string file = naming::unique_name(stem, kCanvasExtension, names);
    // The id comes from the chosen file name, which may differ from the stem.
    const std::string id = file.substr(0, file.size() - kCanvasExtension.size());
    const std::string path = std::string(kBoardsFolder) + "/" + file;
    TRY(project::write_new_file(store.files, path, text));
    // Hashing the text just written gives a revision the caller can pass to its first save_board.
    return data_of(store, id, path, text, nodes, edges);
  });
}

Result<BoardData> save_board(ProjectHandle& handle, std::string_view id, const std::vector<BoardNode>& nodes,
                             const std::vector<BoardEdge>& edges, const std::optional<std::string>& expected_rev) {
  return board_op(handle, [&](ProjectStore& store) -> Result<BoardData> {
    const std::string checked = TRY(check_board_id(id));
    const std::string path = board_path(checked);
    // Another program's save from the same revision waits, then conflicts.
    const project::WriteLock lock = TRY(project::lock_writes(store.files, path));
    // Read only after the lock is held, so that the revision check, the kept keys and the write
    // all refer to the same file content.
    const std::string current = TRY(board_bytes(store, path));
    // Without an expected revision the check is skipped and the save replaces whatever is there.
    if (expected_rev && *expected_rev != project::hash_hex(current)) return fail(CoreError::Conflict(path));
    // What the records do not hold is carried over from the file replaced.
    const std::string text = render_canvas(nodes, edges, kept_keys(current));
    TRY(project::write_file(store.files, path, text));
    // The revision covers the rendered text with its kept keys, while the returned records are the
    // caller's own.
    return data_of(store, checked, path, text, nodes, edges);
  });
}

Result<BoardInfo> rename_board(ProjectHandle& handle, std::string_view id, std::string_view name) {
  return board_op(handle, [&](ProjectStore& store) -> Result<BoardInfo> {
    const std::string checked = TRY(check_board_id(id));
    const std::string old_path = board_path(checked);
    const std::string bytes = TRY(board_bytes(store, old_path));
    const std::string title = TRY(project::require_title(name));
    const std::string stem = board_stem(title);
    const std::string new_path = board_path(stem);
    // The board is read before anything moves: a file that does not read
    // stays where it is.
    const RawCanvas canvas = TRY(parse_canvas(store.files, new_path, bytes));
    // A name that leads to the same path needs no move and still returns the board's info.
    if (new_path != old_path) {
      const std::string old_file = file_name_of(checked);
      // Names are compared in folded form, so a name that differs from another board's only by
      // folding counts as taken. The board's own file is left out of the comparison, which allows
      // a rename that changes nothing but the folded-away part.
      const std::string new_folded = naming::fold_name(file_name_of(stem));
      for (const std::string& other : TRY(project::list_dir_names(store.files, kBoardsFolder)))
        if (other != old_file && naming::fold_name(other) == new_folded)
          return fail(CoreError::AlreadyExists(new_path));
      TRY(project::move_path_new(store.files, old_path, new_path));
    }
    // The bytes have not changed, so the board keeps its revision across a rename; id, name and
    // path are the new ones.
    return board_info(stem, new_path, bytes, canvas.nodes.size(), canvas.edges.size(), conflicted_paths(store));
  });
}

Result<void> delete_board(ProjectHandle& handle, std::string_view id) {
  return board_op(handle, [&](ProjectStore& store) -> Result<void> {
    const std::string checked = TRY(check_board_id(id));
    const std::string path = board_path(checked);
    auto entry = TRY(project::stat(store.files, path));
    // Checked before removal so that a missing board is reported as not found, with its path.
    if (!entry) return fail(CoreError::NotFoundPath(path));
    return project::remove_file(store.files, path);
  });
}

}  // namespace zazuv::boards
