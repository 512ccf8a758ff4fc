/*
 * Checks how boards are named, parsed, rendered, saved, listed, renamed and deleted as .canvas
 * files under codex/boards. The BoardFile tests work on text alone through render_canvas and
 * parse_canvas, while the Boards tests go through a project handle and then look at the stored
 * file, often byte for byte. A board's revision is the hash of those bytes: create_board and
 * read_board hand it out, and save_board takes it back so that a change made in between is
 * refused. The helpers node, edge and error_of keep the cases short.
 */
#include "core/boards/boards.hpp"

#include <gtest/gtest.h>

#include "base/hash/hash_hex.hpp"
#include "base/json/parse.hpp"
#include "core/project/binder_fixture.hpp"
#include "core/project/conflicts/copy_store.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::boards {
namespace {

// The id goes into the path as given, so a test must pass the exact file stem, letter case
// included.
struct BoardProject : testing::BinderProject {
  std::string board(std::string_view id) { return read("codex/boards/" + std::string(id) + ".canvas"); }
};

// Fields not set here stay unset and are left out when rendered, which is why the expected text of
// a plain node ends at its height. The fixed 2, 300 and 100 reappear in those expected strings, so
// changing them breaks the byte comparisons.
BoardNode node(std::string id, std::int32_t x = 0) {
  BoardNode n;
  n.id = std::move(id);
  n.type = BoardNodeKind::text;
  n.x = {x};
  n.y = {2};
  n.width = {300};
  n.height = {100};
  return n;
}

BoardEdge edge(std::string id, std::string from, std::string to) {
  BoardEdge e;
  e.id = std::move(id);
  e.from_node = std::move(from);
  e.to_node = std::move(to);
  return e;
}

// Takes any result whose error has a message() method. An unexpected success is recorded as a
// failure and gives an empty string, so error() is not called on a result that holds a value and
// the test carries on.
std::string error_of(const auto& r) {
  EXPECT_FALSE(r);
  return r ? std::string() : r.error().message();
}

TEST(BoardIds, CheckedAndMadeFromNames) {
  EXPECT_EQ(check_board_id("  Plot  ").value(), "Plot");
  // The cases cover blank ids, a leading dot, both slashes, a double dot, the file ending and
  // control characters. The last literal is split in two because a hex escape takes every hex
  // digit after it and would swallow the "b". The message quotes the id as it was passed,
  // untrimmed.
  for (std::string_view bad : {"", "   ", ".hidden", "a/b", "a\\b", "a..b", "x.canvas", "a\x01", "a\x7f", "a\xc2\x85" "b"})
    EXPECT_EQ(error_of(check_board_id(bad)), "invalid request: invalid board id: " + std::string(bad)) << bad;
  // A name always gives an id that passes the rules.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"Plot", "Plot"},         {"<>:|?*", "untitled"}, {"x.canvas", "x"},  {"a..b", "a.b"},
      {"...dots", "dots"},      {".canvas", "canvas"}, {"a/b", "ab"},     {"Map of Ages", "Map of Ages"},
      {"x.canvas.canvas", "x"},
  };
  // The stem is fed back into check_board_id, so the two sets of rules cannot drift apart
  // unnoticed. Two cases are easy to break: ".canvas" gives "canvas" and not an empty stem, and
  // "x.canvas.canvas" loses both endings.
  for (const auto& [name, stem] : names) {
    EXPECT_EQ(board_stem(name), stem) << name;
    EXPECT_TRUE(check_board_id(board_stem(name))) << name;
  }
}

TEST(BoardFile, RenderedLineByLine) {
  // An empty list stays on one line as []; a filled one puts each record on a line of its own, as
  // the next case shows.
  EXPECT_EQ(render_canvas({}, {}), "{\n  \"nodes\": [],\n  \"edges\": []\n}\n");
  BoardNode a = node("a", -5);
  // One accented letter and one pair of quotes: the letter must come out as it is, and the quotes
  // must be escaped.
  a.text = "Anna \u00e9 \"q\"";
  a.zazuv_id = "anna0001";
  BoardEdge e = edge("e1", "a", "b");
  e.zazuv_kind = BoardEdgeKind::tension;
  EXPECT_EQ(render_canvas({a, node("b")}, {e}),
            "{\n  \"nodes\": [\n"
            "    {\"id\":\"a\",\"type\":\"text\",\"x\":-5,\"y\":2,\"width\":300,\"height\":100,"
            "\"text\":\"Anna \u00e9 \\\"q\\\"\",\"zazuvId\":\"anna0001\"},\n"
            "    {\"id\":\"b\",\"type\":\"text\",\"x\":0,\"y\":2,\"width\":300,\"height\":100}\n"
            "  ],\n  \"edges\": [\n"
            "    {\"id\":\"e1\",\"fromNode\":\"a\",\"toNode\":\"b\",\"zazuvKind\":\"tension\"}\n"
            "  ]\n}\n");
}

TEST(BoardFile, ReadWithItsRules) {
  BoardProject p;
  const ProjectFiles& files = p.store().files;
  // Keys the records do not know ("v", "bg") are accepted, and the edge is given as an array,
  // whose values fill the fields by position: id, fromNode, toNode, fromSide, toSide.
  auto canvas = parse_canvas(files, "codex/boards/a.canvas",
                             R"({"v":3,"nodes":[{"id":"n","type":"group","x":10.5,"y":-10.5,"width":1e12,)"
                             R"("height":-3000000000,"label":null,"bg":"x"}],)"
                             R"("edges":[["e","n","n",null,"left"]]})");
  ASSERT_TRUE(canvas) << canvas.error().message();
  ASSERT_EQ(canvas->nodes.size(), 1u);
  const BoardNode& n = canvas->nodes[0];
  // Halves round away from zero, so 10.5 gives 11 and -10.5 gives -11. Sizes beyond 32 bits are
  // clamped to the nearest limit: 1e12 becomes 2147483647 and -3000000000 becomes the lowest
  // value.
  EXPECT_EQ(n.x.value, 11);
  EXPECT_EQ(n.y.value, -11);
  EXPECT_EQ(n.width.value, 2147483647);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating that
  // literal would give a wider type.
  EXPECT_EQ(n.height.value, -2147483647 - 1);
  EXPECT_EQ(n.label, std::nullopt);
  ASSERT_EQ(canvas->edges.size(), 1u);
  EXPECT_EQ(canvas->edges[0].to_side, "left");
  // Both lists may be absent and count as empty, yet the cases below show that a null list is
  // refused.
  EXPECT_TRUE(parse_canvas(files, "p", "{}"));

  // Each pair holds the text and a part of the message expected for it. Note that 1e999 is refused
  // since it is beyond a double, whereas 1e12 above is a readable number and is clamped.
  const std::pair<std::string_view, std::string_view> broken[] = {
      {"not json", "expected ident"},
      {R"({"nodes":[],"nodes":[]})", "duplicate field `nodes`"},
      {R"({"nodes":null})", "invalid type: null"},
      {R"({"nodes":[{"id":"n","id":"m","type":"text","x":0,"y":0,"width":1,"height":1}]})", "duplicate field `id`"},
      {R"({"nodes":[{"id":"n","type":"card","x":0,"y":0,"width":1,"height":1}]})",
       "unknown variant `card`, expected one of `file`, `text`, `group`, `link`"},
      {R"({"nodes":[{"id":"n","type":"text","x":1e999,"y":0,"width":1,"height":1}]})", "number out of range"},
      {R"({"nodes":[{"id":"n","type":"text","y":0,"width":1,"height":1}]})", "missing field `x`"},
      {R"({"edges":[{"id":"e","fromNode":"a","toNode":"b","zazuvKind":"love"}]})", "unknown variant `love`"},
      {R"({"edges":[["e","a"]]})", "invalid length 2"},
  };
  // The assertion stops the test on a text that parses, because the lines after it read the error.
  for (const auto& [text, part] : broken) {
    auto r = parse_canvas(files, "p", text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Format);
    EXPECT_NE(r.error().message().find(part), std::string::npos) << r.error().message();
  }
}

TEST(Boards, CreateReadSaveWithTheRevision) {
  BoardProject p;
  auto listed = list_boards(p.handle());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  // The title is trimmed before it becomes the id, and the empty board is written to disk at once.
  auto made = create_board(p.handle(), "  Plot ", {}, {});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->info.id, "Plot");
  EXPECT_EQ(made->info.path, "codex/boards/Plot.canvas");
  EXPECT_EQ(p.board("Plot"), "{\n  \"nodes\": [],\n  \"edges\": []\n}\n");
  EXPECT_EQ(made->info.rev, project::hash_hex(p.board("Plot")));
  // "plot" differs from the existing "Plot" in letter case alone and still counts as taken, so the
  // new board gets the suffix "-2" and the first one is left as it was.
  auto second = create_board(p.handle(), "plot", {node("a")}, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->info.id, "plot-2");
  EXPECT_EQ(error_of(create_board(p.handle(), "  ", {}, {})), "invalid request: the title is empty");

  // The revision from the create still matches the file, so this save goes through and returns the
  // hash of the new content.
  auto saved = save_board(p.handle(), " Plot ", {node("a"), node("b")}, {edge("e", "a", "b")}, made->info.rev);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_NE(saved->info.rev, made->info.rev);
  EXPECT_EQ(saved->info.node_count, 2u);
  // The first save made this revision stale. The empty lists would wipe both nodes if the save
  // went through, and the hash check below shows that the file still holds them.
  auto stale = save_board(p.handle(), "Plot", {}, {}, made->info.rev);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), CoreError::Kind::Conflict);
  EXPECT_EQ(stale.error().message(), "changed on disk since it was read: codex/boards/Plot.canvas");
  EXPECT_EQ(project::hash_hex(p.board("Plot")), saved->info.rev);
  // Without a revision the save writes whatever the file holds.
  p.put("codex/boards/Plot.canvas", "{\"nodes\":[], \"extra\": 1}");
  ASSERT_TRUE(save_board(p.handle(), "Plot", {node("c")}, {}, std::nullopt));
  auto read = read_board(p.handle(), "Plot");
  ASSERT_TRUE(read);
  // The foreign "extra" key has no place in the record, so the nodes compare equal without it.
  EXPECT_EQ(read->nodes, std::vector<BoardNode>{node("c")});
  EXPECT_EQ(read->info.rev, project::hash_hex(p.board("Plot")));

  EXPECT_EQ(error_of(read_board(p.handle(), "a/b")), "invalid request: invalid board id: a/b");
  // Removing the file behind the board's back shows that a save needs an existing board: even
  // without a revision it reports NotFound and does not create the file anew.
  std::filesystem::remove(p.root() / "codex/boards/plot-2.canvas");
  auto gone = save_board(p.handle(), "plot-2", {}, {}, std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), CoreError::Kind::NotFound);
  EXPECT_FALSE(p.exists("codex/boards/plot-2.canvas"));
}

// A board another program wrote keeps every key the records do not model
// (JSON Canvas's own and the other program's) through a save, by id, after
// the record's keys and in the file's order; a deleted node's go with it.
TEST(Boards, ASaveKeepsTheKeysTheRecordsDoNotModel) {
  BoardProject p;
  // Among the foreign keys are "subpath", "background" and the "other:" ones, at node, edge and
  // top level. Node "a" is in array form and has none; the save writes it out as an object.
  p.put("codex/boards/Map.canvas",
        R"({"nodes":[
  {"id":"f","type":"file","file":"notes/a.md","subpath":"#Scene","x":0,"y":0,"width":400,"height":300,"color":"1","zazuvId":"doc00001","other:pin":{"at":[1,2.5],"on":true}},
  {"id":"t","type":"text","text":"Old","x":10,"y":10,"width":100,"height":60,"other:pin":null},
  {"id":"g","type":"group","label":"Act I","background":"art/bg.png","backgroundStyle":"repeat","x":-5,"y":-5,"width":900,"height":700,"color":"#ff0000"},
  {"id":"l","type":"link","url":"https://example.org","x":0,"y":400,"width":200,"height":80,"other:seen":"é"},
  ["a","text",0,0,1,1]
],
"edges":[{"id":"e","fromNode":"f","fromSide":"right","fromEnd":"none","toNode":"t","toSide":"left","toEnd":"arrow","color":"4","label":"sees","zazuvKind":"ally","other:w":3}],
"other:meta":{"v":2},"x-list":[]})");
  auto read = read_board(p.handle(), "Map");
  ASSERT_TRUE(read) << read.error().message();
  std::vector<BoardNode> nodes = read->nodes;
  ASSERT_EQ(nodes.size(), 5u);
  nodes[0].x = {40};              // moved
  nodes[1].text = "New";          // edited
  nodes.erase(nodes.begin() + 3); // the link card deleted
  nodes.push_back(node("n"));     // a card added
  // Both "f" nodes ask for the same kept keys. In the expected text the first one gets "subpath"
  // and "other:pin", and the second carries the record's own fields alone.
  nodes.push_back(nodes[0]);      // an id given twice
  ASSERT_TRUE(save_board(p.handle(), "Map", nodes, read->edges, read->info.rev));
  // A foreign null is kept as it stands ("other:pin" of node "t"), and the foreign top-level keys
  // follow the edges. The link card's "other:seen" is gone along with its node.
  EXPECT_EQ(p.board("Map"),
            "{\n  \"nodes\": [\n"
            "    {\"id\":\"f\",\"type\":\"file\",\"x\":40,\"y\":0,\"width\":400,\"height\":300,\"color\":\"1\","
            "\"file\":\"notes/a.md\",\"zazuvId\":\"doc00001\",\"subpath\":\"#Scene\",\"other:pin\":{\"at\":[1,2.5],\"on\":true}},\n"
            "    {\"id\":\"t\",\"type\":\"text\",\"x\":10,\"y\":10,\"width\":100,\"height\":60,\"text\":\"New\",\"other:pin\":null},\n"
            "    {\"id\":\"g\",\"type\":\"group\",\"x\":-5,\"y\":-5,\"width\":900,\"height\":700,\"color\":\"#ff0000\","
            "\"label\":\"Act I\",\"background\":\"art/bg.png\",\"backgroundStyle\":\"repeat\"},\n"
            "    {\"id\":\"a\",\"type\":\"text\",\"x\":0,\"y\":0,\"width\":1,\"height\":1},\n"
            "    {\"id\":\"n\",\"type\":\"text\",\"x\":0,\"y\":2,\"width\":300,\"height\":100},\n"
            "    {\"id\":\"f\",\"type\":\"file\",\"x\":40,\"y\":0,\"width\":400,\"height\":300,\"color\":\"1\","
            "\"file\":\"notes/a.md\",\"zazuvId\":\"doc00001\"}\n"
            "  ],\n  \"edges\": [\n"
            "    {\"id\":\"e\",\"fromNode\":\"f\",\"toNode\":\"t\",\"fromSide\":\"right\",\"toSide\":\"left\",\"fromEnd\":\"none\","
            "\"toEnd\":\"arrow\",\"color\":\"4\",\"label\":\"sees\",\"zazuvKind\":\"ally\",\"other:w\":3}\n"
            "  ],\n  \"other:meta\": {\"v\":2},\n  \"x-list\": []\n}\n");
  // The saved file reads back as what was saved, and saves again unchanged.
  auto again = read_board(p.handle(), "Map");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->nodes, nodes);
  const std::string saved = p.board("Map");
  ASSERT_TRUE(save_board(p.handle(), "Map", again->nodes, again->edges, again->info.rev));
  EXPECT_EQ(p.board("Map"), saved);
  // A file that is no JSON has nothing to keep; the save replaces it.
  p.put("codex/boards/Map.canvas", "{\"nodes\": [");
  // No revision is passed, as the broken text was put there after the last read. The result must
  // equal the plain rendering, with no leftover such as "other:meta".
  ASSERT_TRUE(save_board(p.handle(), "Map", {node("a")}, {}, std::nullopt));
  EXPECT_EQ(p.board("Map"), render_canvas({node("a")}, {}));
}

TEST(Boards, ListSkipsWhatIsNoBoard) {
  BoardProject p;
  // The files are made out of alphabetical order, so the order checked below has to come from the
  // listing itself.
  p.put("codex/boards/cherry.canvas", "{}");
  p.put("codex/boards/Banana.canvas", "{\"nodes\":[{\"id\":\"n\",\"type\":\"text\",\"x\":0,\"y\":0,\"width\":1,\"height\":1}]}");
  p.put("codex/boards/apple.canvas", "{\"edges\":[]}");
  p.put("codex/boards/broken.canvas", "{");
  p.put("codex/boards/notes.txt", "{}");
  p.put("codex/boards/.hidden.canvas", "{}");
  p.mkdir("codex/boards/folder.canvas");
  std::string warnings;
  std::vector<BoardInfo> list;
  // The list is filled inside the callback, so that warnings printed during the listing land in
  // the captured text.
  warnings = testing::capture_stderr([&] { list = *list_boards(p.handle()); });
  ASSERT_EQ(list.size(), 3u);
  // The order ignores letter case; by plain byte values "Banana" would come before "apple".
  EXPECT_EQ(list[0].id, "apple");
  EXPECT_EQ(list[1].id, "Banana");
  EXPECT_EQ(list[1].node_count, 1u);
  EXPECT_EQ(list[2].id, "cherry");
  EXPECT_NE(warnings.find("codex/boards/broken.canvas: invalid JSON Canvas, skipped: cannot parse"), std::string::npos)
      << warnings;
}

TEST(Boards, RenameNeverReplacesAnotherBoard) {
  BoardProject p;
  // Board "B" has other content than "a", so the later read of it can tell whether a refused
  // rename overwrote it.
  p.put("codex/boards/plot.canvas", "{}");
  p.put("codex/boards/a.canvas", "{}");
  p.put("codex/boards/B.canvas", "{\"nodes\":[]}");
  p.put("codex/boards/caf\u00e9.canvas", "{}");
  p.put("codex/boards/bad.canvas", "[");

  // A change of letter case alone moves the file.
  auto renamed = rename_board(p.handle(), "plot", "Plot");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->id, "Plot");
  EXPECT_TRUE(p.exists("codex/boards/Plot.canvas"));
  EXPECT_FALSE(p.exists("codex/boards/plot.canvas"));

  // Another board of that name, in any letter case or normal form, refuses.
  EXPECT_EQ(error_of(rename_board(p.handle(), "a", "b")), "already exists: codex/boards/b.canvas");
  // The new name ends in a plain E followed by a combining accent. It is composed to a single
  // letter, as the message shows, and then matches the existing board despite the different letter
  // case.
  EXPECT_EQ(error_of(rename_board(p.handle(), "a", "CAFE\u0301")), "already exists: codex/boards/CAF\u00c9.canvas");
  EXPECT_EQ(p.read("codex/boards/B.canvas"), "{\"nodes\":[]}");
  EXPECT_TRUE(p.exists("codex/boards/a.canvas"));

  // A board that does not read is not moved.
  auto bad = rename_board(p.handle(), "bad", "Worse");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Format);
  EXPECT_TRUE(p.exists("codex/boards/bad.canvas"));
  EXPECT_FALSE(p.exists("codex/boards/Worse.canvas"));

  EXPECT_EQ(rename_board(p.handle(), "missing", "x").error().kind(), CoreError::Kind::NotFound);
  // Deleting twice shows that the first call removed the board: the second finds none and says so.
  ASSERT_TRUE(delete_board(p.handle(), "a"));
  EXPECT_EQ(delete_board(p.handle(), "a").error().kind(), CoreError::Kind::NotFound);
}

TEST(Boards, AConflictCopyIsReported) {
  BoardProject p;
  p.put("codex/boards/Plot.canvas", "{}");
  p.put("codex/boards/Other.canvas", "{}");
  p.put("codex/boards/Plot (conflicted copy).canvas", "{\"nodes\":[]}");
  // The copy must be taken in first; the checks below depend on it. The time is passed in fixed,
  // so the test does not rely on the clock.
  ASSERT_EQ(conflicts::take_in_copies(p.store().files, stats::LocalTime{1'700'000'000, 0, 0}).size(), 1u);
  auto list = list_boards(p.handle());
  ASSERT_TRUE(list);
  // The copy is not listed as a board of its own. "Other" sorts first, so the flag is expected on
  // the second entry, and reading that board must report it too.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_FALSE((*list)[0].has_conflict);
  EXPECT_TRUE((*list)[1].has_conflict);
  EXPECT_TRUE(read_board(p.handle(), "Plot")->info.has_conflict);
}

}  // namespace
}  // namespace zazuv::boards
