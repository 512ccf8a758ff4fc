/*
 * Runs the tools by name with JSON arguments and checks the JSON or the error text they give back.
 * The fixture writes a small project, loads it into a view in `SetUp` and hands that same view to
 * `dispatch` for every call, through `ok` when an answer is expected and `err` when a refusal is.
 * The snippet test calls its function directly. The last test goes through `mcp::call_tool` and a
 * server instead, where the project is read from disk and the answer becomes text.
 */
#include "mcp/tools.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/fs/read_only_file_access.hpp"
#include "base/json/parse.hpp"
#include "base/json/writer.hpp"
#include "mcp/server.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::tools {
namespace {

using json::Value;
using testing::put_file;

std::string doc(std::string_view front, std::string_view body) {
  return "---\n" + std::string(front) + "---\n" + std::string(body);
}

// The parse result is used unchecked, so the text given here must be valid JSON.
Value args(std::string_view text) { return *json::parse(text); }

// The numbers in the tests rest on these files: the scenes have 3, 2, 1 and 3 words, two of them
// share an id, and `top.md` has none.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    put_file(dir_ / "zazuv.yaml", "id: p1\ntitle: Book\ntargets: { project: 100 }\n");
    put_file(dir_ / "manuscript/_folder.yaml", "order: []\n");
    put_file(dir_ / "manuscript/Part/_folder.yaml", "id: fpart001\ntitle: Part One\n");
    put_file(dir_ / "manuscript/Part/Ch/_folder.yaml", "id: fch00001\n");
    put_file(dir_ / "manuscript/Part/Ch/a.md", doc("id: dupe0001\ntitle: First\n", "one two three\n"));
    put_file(dir_ / "manuscript/Part/Ch/b.md", doc("id: dupe0001\ntitle: Second\n", "four five\n"));
    put_file(dir_ / "manuscript/Part/c.md", doc("id: scene003\n", "six\n"));
    put_file(dir_ / "manuscript/top.md", doc("title: Top\n", "seven eight lamp\n"));
    put_file(dir_ / "codex/lore/bells.md", doc("id: lore0001\ntitle: Bells\nsummary: The bells\n", "lamp lamp\n"));
    put_file(dir_ / "codex/characters/m.md", doc("id: char0001\ntitle: Mara\naliases: [Keeper]\n", "lamp\n"));
    // A directory with no entries is enough to make `empty-kind` a known kind.
    std::filesystem::create_directories(dir_ / "codex/custom/empty-kind");
    auto v = view::load(files_, dir_.path().string());
    // A fatal failure in `SetUp` keeps the test body from running, so no test works on an empty
    // view.
    ASSERT_TRUE(v);
    view_ = std::move(*v);
  }

  ToolAnswer run(std::string_view name, std::string_view a = "{}") {
    return dispatch(name, args(a), view_, files_);
  }
  // The ASSERT macros need a function that returns void, so a failure is recorded with EXPECT and
  // a null value is returned instead.
  Value ok(std::string_view name, std::string_view a = "{}") {
    auto r = run(name, a);
    EXPECT_TRUE(r) << name << " " << a << ": " << (r ? "" : r.error());
    return r ? *r : Value();
  }
  std::string err(std::string_view name, std::string_view a = "{}") {
    auto r = run(name, a);
    EXPECT_FALSE(r) << name << " " << a;
    return r ? "" : r.error();
  }

  testing::TempDir dir_;
  ReadOnlyFileAccess files_;
  view::FolderView view_;
};

TEST_F(ToolsTest, TableOrderAndUnknownNames) {
  std::vector<std::string> names;
  for (const ToolDef& d : definitions()) {
    names.push_back(d.name);
    EXPECT_TRUE(d.input_schema.is_object());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"list_scenes", "read_scene", "search", "list_codex", "read_codex",
                                             "read_memory", "outline", "stats"}));
  // Tool names are matched with their case.
  EXPECT_EQ(err("list_Scenes"), "unknown tool: list_Scenes");
}

TEST_F(ToolsTest, ReadScene) {
  // An id of the wrong type or null is reported like a missing one.
  EXPECT_EQ(err("read_scene", R"({"id":5})"), "`id` is required");
  EXPECT_EQ(err("read_scene", R"({"id":null})"), "`id` is required");
  EXPECT_EQ(err("read_scene", R"({"id":"nope0001"})"), "not found: nope0001");
  // Arguments the tool doesn't know are ignored. Of the two scenes with this id, the first in
  // binder order is returned.
  Value first = ok("read_scene", R"({"id":"dupe0001","extra":1})");
  EXPECT_EQ(first.find("title")->as_string(), "First");
  EXPECT_EQ(first.find("body")->as_string(), "one two three\n");
  EXPECT_EQ(first.find("meta")->find("title")->as_string(), "First");
}

TEST_F(ToolsTest, ListCodexKinds) {
  EXPECT_EQ(ok("list_codex").as_array().size(), 2u);
  Value lore = ok("list_codex", R"({"kind":"lore"})");
  ASSERT_EQ(lore.as_array().size(), 1u);
  EXPECT_EQ(lore.as_array()[0].find("kind")->as_string(), "lore");
  // A kind that is known but has no entries gives an empty list, while an unknown one is an error.
  // `characters` is the directory name, not the name of the kind, so it is refused.
  EXPECT_TRUE(ok("list_codex", R"({"kind":"empty-kind"})").as_array().empty());
  EXPECT_TRUE(ok("list_codex", R"({"kind":"item"})").as_array().empty());
  EXPECT_EQ(err("list_codex", R"({"kind":"characters"})"), "unknown kind: characters");
  EXPECT_EQ(ok("list_codex", R"({"kind":7})").as_array().size(), 2u);  // not a string: absent
}

TEST_F(ToolsTest, StatsAndOutline) {
  Value s = ok("stats");
  // 3 + 2 + 1 + 3 words; the codex texts are not counted.
  EXPECT_EQ(s.find("words")->as_number().as_uint(), 9u);
  EXPECT_EQ(s.find("scenes")->as_number().as_uint(), 4u);
  const auto& folders = s.find("folders")->as_array();
  ASSERT_EQ(folders.size(), 2u);
  // 3 + 2 from Ch and 1 from `c.md`. Folder counts overlap, since Ch is counted again below, and
  // `top.md` is in neither, so they don't add up to the total.
  EXPECT_EQ(folders[0].find("words")->as_number().as_uint(), 6u);  // Part: everything below it
  EXPECT_EQ(folders[1].find("words")->as_number().as_uint(), 5u);  // Ch
  EXPECT_EQ(s.find("targets")->find("project")->as_number().as_uint(), 100u);
  // A target that isn't set is written as null, so the key is there either way.
  EXPECT_TRUE(s.find("targets")->find("session")->is_null());

  Value o = ok("outline");
  const auto& scenes = o.find("scenes")->as_array();
  ASSERT_EQ(scenes.size(), 4u);
  // "c.md" sorts before "Ch" ('.' before 'h').
  EXPECT_EQ(scenes[0].find("folder")->as_string(), "fpart001");
  EXPECT_EQ(scenes[1].find("folder")->as_string(), "fch00001");
  // `top.md` comes last; it lies outside any folder and has no id, and both are given as null.
  EXPECT_TRUE(scenes[3].find("folder")->is_null());
  EXPECT_TRUE(scenes[3].find("id")->is_null());
  EXPECT_EQ(o.find("folders")->as_array()[1].find("depth")->as_number().as_uint(), 1u);
  EXPECT_TRUE(o.find("structure")->find("structure")->is_null());
}

TEST_F(ToolsTest, SearchArguments) {
  EXPECT_EQ(err("search"), "`query` is required");
  // The refused value is printed as JSON, which is why the string keeps its quotes and null has
  // none.
  EXPECT_EQ(err("search", R"({"query":"x","kinds":["scene","chapter"]})"), "unknown kind: \"chapter\"");
  EXPECT_EQ(err("search", R"({"query":"x","kinds":[null]})"), "unknown kind: null");
  // An empty query is valid and finds nothing; only a missing one is an error.
  EXPECT_TRUE(ok("search", R"({"query":""})").as_array().empty());
  // An empty list of kinds selects nothing. It does not mean all kinds.
  EXPECT_TRUE(ok("search", R"({"query":"lamp","kinds":[]})").as_array().empty());
  struct LimitCase {
    const char* limit;
    std::size_t hits;
  };
  // "lamp" is in two entries and in `Top`, which has no id and is never a hit.
  for (const LimitCase& c : {LimitCase{"0", 1}, {"1", 1}, {"2", 2}, {"500", 2}, {"\"1\"", 2}, {"-1", 2},
                             {"1.0", 2}, {"null", 2}}) {
    // The limit is pasted in as raw JSON, so wrong types can be tried too. A limit of 0 is raised
    // to 1; a string, a negative number, `1.0` and null are treated as no limit given, and both
    // hits come back.
    Value hits = ok("search", std::string(R"({"query":"lamp","limit":)") + c.limit + "}");
    EXPECT_EQ(hits.as_array().size(), c.hits) << c.limit;
  }
  // All words must match: Bells has `lamp` but not `keeper`, which Mara has only as an alias.
  // Naming a kind twice doesn't repeat the hit.
  Value hits = ok("search", R"({"query":"lamp keeper","kinds":["codex","codex"]})");
  ASSERT_EQ(hits.as_array().size(), 1u);
  const Value& h = hits.as_array()[0];
  EXPECT_EQ(h.find("kind")->as_string(), "codex");
  EXPECT_EQ(h.find("title")->as_string(), "Mara");
  EXPECT_EQ(h.find("snippet")->as_string(), "lamp");
  double score = h.find("score")->as_number().as_double();
  // Rounding again must change nothing, so the score already has at most four decimals.
  EXPECT_DOUBLE_EQ(score, std::round(score * 10000) / 10000);
  Value lore = ok("search", R"({"query":"bells","kinds":["lore"]})");
  ASSERT_EQ(lore.as_array().size(), 1u);
  // The snippet is taken from the summary followed by the body, joined with a blank; the title is
  // not part of it.
  EXPECT_EQ(lore.as_array()[0].find("snippet")->as_string(), "The bells lamp lamp");
}

TEST(Snippet, WindowAroundTheFirstMatch) {
  std::string text(1000, 'a');
  // Every tenth character becomes a blank, so the text is made of words of nine letters and
  // collapsing blanks doesn't change its length much.
  for (std::size_t i = 0; i < text.size(); i += 10) text[i] = ' ';
  std::string source = text + " needle " + text;
  std::string s = snippet(source, "Needle");
  EXPECT_EQ(s.size(), 200u);
  // The window is 200 characters long and starts 60 before the match, which is found without
  // regard to case.
  EXPECT_EQ(s.find("needle"), 60u);

  std::string tail = text + " needle end";
  std::string t = snippet(tail, "needle");
  EXPECT_EQ(t.size(), 200u);
  // Starting 60 before the match would leave only about 70 characters, so the window moves back
  // until it is full and ends with the text.
  EXPECT_TRUE(t.ends_with("needle end"));

  // With no match the snippet starts at the beginning, with runs of blanks collapsed and the ends
  // trimmed.
  EXPECT_EQ(snippet("  short \n\t text  ", "zzz"), "short text");
  // The first query token that occurs decides, in query order, not the
  // earliest match in the text.
  std::string both = snippet(text + " beta " + text + " alpha", "alpha beta");
  EXPECT_TRUE(both.ends_with(" alpha"));
  EXPECT_EQ(both.find("beta"), std::string::npos);

  // A character that lower-cases to two characters: the window starts at 0.
  std::string turkish = "\xc4\xb0" + text + " needle";
  EXPECT_TRUE(snippet(turkish, "needle").starts_with("\xc4\xb0"));
}

TEST(CallTool, CompactSortedTextAndErrors) {
  testing::TempDir dir;
  ReadOnlyFileAccess files;
  put_file(dir / "zazuv.yaml", "id: p1\n");
  put_file(dir / "manuscript/s.md", doc("id: s0000001\nmeta: { beat: b, plotlines: [x] }\n", "Hello, world.\n"));
  mcp::McpServer server{dir.path().string(), files};
  // A null in place of the arguments works like an empty object.
  mcp::ToolResult r = mcp::call_tool(server, "list_scenes", nullptr);
  EXPECT_FALSE(r.is_error);
  // The keys are in alphabetical order with no blanks between them, and missing fields are written
  // as null. `chapter` is null because the scene lies directly in the manuscript.
  EXPECT_EQ(r.text,
            R"([{"beat":"b","chapter":null,"id":"s0000001","path":"manuscript/s.md","plotlines":["x"],)"
            R"("status":null,"synopsis":null,"title":"s","words":2}])");
  mcp::ToolResult unknown = mcp::call_tool(server, "nope", nullptr);
  EXPECT_TRUE(unknown.is_error);
  EXPECT_EQ(unknown.text, "unknown tool: nope");
  // The same server object is used again: the removal shows at the next call, so the project isn't
  // held from the earlier ones.
  std::filesystem::remove(dir / "zazuv.yaml");
  mcp::ToolResult gone = mcp::call_tool(server, "stats", nullptr);
  EXPECT_TRUE(gone.is_error);
  EXPECT_EQ(gone.text, "the project folder can't be read");
}

}  // namespace
}  // namespace zazuv::tools
