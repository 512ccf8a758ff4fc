/*
 * Pins the JSON text that the payload records are written as and the error messages given when
 * commands' arguments are read back. Written records are turned into text by json::to_json and
 * compared as strings, so key order, null against omitted keys and the form of numbers all matter.
 * Reading starts from parsed text and goes through json::read for a whole value or json::read_arg
 * for one named argument, while outcome reduces a read to "ok" or its message. The tests change no
 * shared state and can run in any order.
 */
#include <gtest/gtest.h>

#include "support/json_check.hpp"

#include "base/json/args.hpp"
#include "core/project/records/app_payloads.hpp"
#include "core/project/records/binder_node.hpp"
#include "core/project/records/doc_meta.hpp"
#include "core/project/records/external_change.hpp"
#include "core/project/records/meta_patch.hpp"
#include "core/project/records/project_defs_json.hpp"
#include "core/project/records/project_open.hpp"
#include "core/project/records/recent_project.hpp"
#include "core/project/records/restore_result.hpp"
#include "core/project/records/write_result.hpp"

namespace zazuv {
namespace {

using testing::parsed;
using testing::outcome;

// The writer passes hashes through as given: WriteResultVariants also uses "h" and "t" and gets
// them back unchanged.
const std::string kHash = std::string(64, 'f');

TEST(PayloadRecordsTest, DocMetaWritesEveryKey) {
  // The empty braces leave the optional fields unset. They must still appear in the text, as null
  // for single values, [] for keywords and {} for meta, so a reader finds the same set of keys for
  // each document.
  DocMeta bare{"d1", "Chapter One", {}, {}, {}, {}, {}, {}, {}};
  EXPECT_EQ(json::to_json(bare),
            R"({"id":"d1","title":"Chapter One","label":null,"status":null,"synopsis":null,"keywords":[],)"
            R"("target":null,"meta":{},"trashed_from":null})");
  DocMeta full = bare;
  full.label = "scene";
  full.status = "draft";
  full.synopsis = "She leaves.\nHe stays.";
  full.keywords = {"rain", "caf\u00e9"};
  full.target = 2500;
  // Inserted as pov then age but expected as age then pov: the map is written in key order, not in
  // insertion order, which keeps the text stable.
  full.meta.emplace("pov", yaml::Generic::of_text("mara"));
  full.meta.emplace("age", yaml::Generic::of_int(41));
  full.trashed_from = "manuscript/part-1";
  // The read result nests the whole DocMeta under "meta", so the text has a "meta" object inside a
  // "meta" object; the inner one holds the custom fields.
  DocRead read{full, "Body \"text\"\n", kHash};
  EXPECT_EQ(json::to_json(read),
            R"({"meta":{"id":"d1","title":"Chapter One","label":"scene","status":"draft",)"
            R"("synopsis":"She leaves.\nHe stays.","keywords":["rain","café"],"target":2500,)"
            R"("meta":{"age":41,"pov":"mara"},"trashed_from":"manuscript/part-1"},)"
            R"("body":"Body \"text\"\n","hash":")" + kHash + R"("})");
}

// The alternative that is held is named by "kind", and its fields follow at the same level instead
// of in a nested object. Busy has no fields, so the tag stands alone.
TEST(PayloadRecordsTest, WriteResultVariants) {
  EXPECT_EQ(json::to_json(WriteResult{WriteResult::Busy{}}), R"({"kind":"busy"})");
  // An unset sync stamp drops the "sync_save" key altogether, unlike the unset fields of DocMeta,
  // which are written as null.
  EXPECT_EQ(json::to_json(WriteResult{WriteResult::Written{kHash, {12, 60}, std::nullopt}}),
            R"({"kind":"written","hash":")" + kHash + R"(","counts":{"words":12,"chars":60}})");
  // The generation is 2^64 - 1, the largest 64-bit unsigned value. A writer that went through a
  // double would round it to 18446744073709551616, so this case holds the integer path in place.
  // The instance stays a quoted string even though it looks like a number.
  EXPECT_EQ(json::to_json(WriteResult{WriteResult::Written{"h", {1, 2}, SyncSaveStamp{"3", 18446744073709551615ull}}}),
            R"({"kind":"written","hash":"h","counts":{"words":1,"chars":2},)"
            R"("sync_save":{"instance":"3","generation":18446744073709551615}})");
  EXPECT_EQ(json::to_json(WriteResult{WriteResult::Conflict{"t", ".zazuv/conflicts/a.md"}}),
            R"({"kind":"conflict","theirs_hash":"t","saved_to":".zazuv/conflicts/a.md"})");
}

TEST(PayloadRecordsTest, ExternalChangeAndProgress) {
  EXPECT_EQ(json::to_json(ExternalChange{ExternalChange::DocModified{"d", "h"}}),
            R"({"kind":"doc_modified","id":"d","hash":"h"})");
  EXPECT_EQ(json::to_json(ExternalChange{ExternalChange::DocRemoved{"d"}}), R"({"kind":"doc_removed","id":"d"})");
  EXPECT_EQ(json::to_json(ExternalChange{ExternalChange::TreeChanged{}}), R"({"kind":"tree_changed"})");
  EXPECT_EQ(json::to_json(OpenProgress{3, 40}), R"({"done":3,"total":40})");
  EXPECT_EQ(json::to_json(ProjectOpenContext{"7", OpenBinding::matching_on}),
            R"({"instance":"7","binding":"matching_on"})");
}

// Fields such as label tell apart a missing key, an explicit null and a value, so a patch can
// leave a field alone or clear it. Collapsing missing and null in the reader would lose that
// difference.
TEST(PayloadRecordsTest, MetaPatchKeepsThreeStates) {
  auto none = json::read<MetaPatch>(parsed("{}"));
  ASSERT_TRUE(none);
  auto label_null = json::read<MetaPatch>(parsed(R"({"label":null,"keywords":null,"meta":null,"compile":null})"));
  ASSERT_TRUE(label_null);
  EXPECT_TRUE(none->label.is_absent());
  EXPECT_TRUE(label_null->label.is_null());
  EXPECT_TRUE(label_null->compile.is_null());
  // Null keywords and meta read the same as missing ones.
  EXPECT_EQ(none->keywords, label_null->keywords);
  EXPECT_EQ(none->meta, label_null->meta);
  EXPECT_FALSE(label_null->keywords);
  // Zero, false and an empty list are real values here and must not be taken for missing ones. The
  // unknown key "zz" is skipped without an error.
  auto set = json::read<MetaPatch>(
      parsed(R"({"status":"done","target":0,"meta":{"b":[1],"a":"x"},"keywords":[],"compile":false,"zz":1})"));
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->status.value(), "done");
  EXPECT_EQ(set->target.value(), 0u);
  EXPECT_FALSE(set->compile.value());
  ASSERT_TRUE(set->meta);
  EXPECT_EQ(set->meta->size(), 2u);
  EXPECT_TRUE(set->keywords && set->keywords->empty());
  // An array fills the fields by position, label first and status second. Fields past its end stay
  // absent, so a short array is accepted here, whereas Targets and FieldDef below refuse one.
  auto arr = json::read<MetaPatch>(parsed(R"(["scene",null])"));
  ASSERT_TRUE(arr) << arr.error().message;
  EXPECT_EQ(arr->label.value(), "scene");
  EXPECT_TRUE(arr->status.is_null());
  EXPECT_TRUE(arr->synopsis.is_absent());

  // Each case holds the whole argument object and the full message, which read_arg builds by
  // putting the argument and command names in front of the reader's own error.
  struct Case {
    std::string args;
    std::string error;
  };
  // A wrong JSON type gives "invalid type", while a number outside the range gives "invalid
  // value": 4294967296 is 2^32, one more than a u32 can hold. Elements of an array are checked
  // before its length, so [1,2,...] fails on the 1 as a label, and the length error needs seven
  // elements of the right types followed by an eighth.
  const Case cases[] = {
      {R"({"patch":{"label":5}})",
       "invalid args `patch` for command `doc_set_meta`: invalid type: integer `5`, expected a string"},
      {R"({"patch":{"target":"5"}})",
       R"(invalid args `patch` for command `doc_set_meta`: invalid type: string "5", expected u32)"},
      {R"({"patch":{"target":-1}})",
       "invalid args `patch` for command `doc_set_meta`: invalid value: integer `-1`, expected u32"},
      {R"({"patch":{"target":4294967296}})",
       "invalid args `patch` for command `doc_set_meta`: invalid value: integer `4294967296`, expected u32"},
      {R"({"patch":{"keywords":"a"}})",
       R"(invalid args `patch` for command `doc_set_meta`: invalid type: string "a", expected a sequence)"},
      {R"({"patch":{"meta":[]}})",
       "invalid args `patch` for command `doc_set_meta`: invalid type: sequence, expected a map"},
      {R"({"patch":{"label":"a","label":"a"}})",
       "invalid args `patch` for command `doc_set_meta`: duplicate field `label`"},
      {R"({"patch":"x"})",
       R"(invalid args `patch` for command `doc_set_meta`: invalid type: string "x", expected struct MetaPatch)"},
      {R"({"patch":[1,2,3,4,5,6,7,8]})",
       "invalid args `patch` for command `doc_set_meta`: invalid type: integer `1`, expected a string"},
      {R"({"patch":["a","b","c",[],1,{},true,8]})",
       "invalid args `patch` for command `doc_set_meta`: invalid length 8, expected fewer elements in array"},
      {R"({"id":"d"})", "invalid args `patch` for command `doc_set_meta`: command doc_set_meta missing required key patch"},
  };
  for (const auto& c : cases) {
    auto r = json::read_arg<MetaPatch>(parsed(c.args), "patch", "doc_set_meta");
    // The assertion must come before error() is used, since a successful read has no error to
    // show. It prints the arguments to identify the case, and a failure ends the test, leaving
    // later cases unrun.
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(PayloadRecordsTest, RecentProjectEntries) {
  using namespace std::chrono;
  // Hour, minute and second are all below ten, so the expected text proves that each is padded to
  // two digits. The time is a sys_seconds value, which counts in UTC, hence the Z.
  const sys_seconds at = sys_days{year{2024} / March / 2} + hours{9} + minutes{5} + seconds{3};
  RecentProject p{"/home/w/Novel", "Novel", recent::opened_at_text(at)};
  EXPECT_EQ(p.opened_at, "2024-03-02T09:05:03Z");
  // Years are padded to four digits as well: 999 becomes 0999, so the texts keep one width and
  // sort by time.
  EXPECT_EQ(recent::opened_at_text(sys_days{year{999} / January / 1}), "0999-01-01T00:00:00Z");
  EXPECT_EQ(json::to_json(p), R"({"path":"/home/w/Novel","title":"Novel","opened_at":"2024-03-02T09:05:03Z"})");
  auto back = json::read<RecentProject>(parsed(json::to_json(p)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
  // "x" passes as opened_at in the last of these reads, so the reader takes any string there and
  // does not check that it is a date. Unknown keys such as "pinned" are ignored too.
  EXPECT_EQ(outcome<RecentProject>(R"({"title":"t","opened_at":"x"})"), "missing field `path`");
  EXPECT_EQ(outcome<RecentProject>(R"({"path":"p","title":7,"opened_at":"x"})"),
            "invalid type: integer `7`, expected a string");
  EXPECT_EQ(outcome<std::vector<RecentProject>>(R"([{"path":"p","title":"t","opened_at":"x","pinned":true}])"), "ok");
}

// Builds a document node whose id also serves as its title and file stem: "s1" gives
// manuscript/s1.md. The remaining fields keep their defaults, which the tree test sees as null,
// empty lists and compile set to true.
BinderNode doc_node(std::string id, Counts c) {
  BinderNode n;
  n.id = id;
  n.kind = NodeKind::doc;
  n.title = id;
  n.path = "manuscript/" + id + ".md";
  n.counts = c;
  return n;
}

TEST(PayloadRecordsTest, BinderTreeIsWrittenInFull) {
  BinderNode scene = doc_node("s1", {100, 500});
  scene.label = "scene";
  scene.keywords = {"night"};
  // z goes in before m, and zeta before alpha, yet both levels are expected in key order, so
  // sorting applies to nested maps as well.
  yaml::Generic::Map inner;
  inner.emplace("z", yaml::Generic::of_bool(true));
  inner.emplace("m", yaml::Generic::of_float(1.5));
  scene.meta.emplace("zeta", yaml::Generic::of_map(inner));
  // A default Generic holds no value and is written as null; the key itself is kept.
  scene.meta.emplace("alpha", yaml::Generic());
  scene.doc_type = "scene";
  scene.compile = false;
  BinderNode root;
  root.id = "root";
  root.kind = NodeKind::folder;
  root.title = "manuscript";
  root.path = "manuscript";
  // The folder's counts are set by hand to match its one child. Nothing in this test adds them up.
  root.counts = {100, 500};
  // The braces copy scene, so it has to be complete by this point; later changes to it would not
  // reach the tree.
  root.children = {scene};
  BinderNode gone = doc_node("old", {0, 0});
  gone.trashed_from = "manuscript";
  BinderTree tree{root, {gone}};
  EXPECT_EQ(json::to_json(tree),
            R"({"manuscript":{"id":"root","kind":"folder","title":"manuscript","path":"manuscript","label":null,)"
            R"("status":null,"trashed_from":null,"counts":{"words":100,"chars":500},"synopsis":null,"keywords":[],)"
            R"("meta":{},"doc_type":null,"compile":true,"children":[)"
            R"({"id":"s1","kind":"doc","title":"s1","path":"manuscript/s1.md","label":"scene","status":null,)"
            R"("trashed_from":null,"counts":{"words":100,"chars":500},"synopsis":null,"keywords":["night"],)"
            R"("meta":{"alpha":null,"zeta":{"m":1.5,"z":true}},"doc_type":"scene","compile":false,"children":[]}]},)"
            R"("trash":[{"id":"old","kind":"doc","title":"old","path":"manuscript/old.md","label":null,"status":null,)"
            R"("trashed_from":"manuscript","counts":{"words":0,"chars":0},"synopsis":null,"keywords":[],"meta":{},)"
            R"("doc_type":null,"compile":true,"children":[]}]})");
  // The tree was compared in full above, so a check of the opening text is enough to show that the
  // id comes first and the tree is nested under its own key.
  CreatedNode made{"s1", BinderTree{root, {}}};
  EXPECT_TRUE(json::to_json(made).starts_with(R"({"id":"s1","tree":{"manuscript":{"id":"root",)"));
}

TEST(PayloadRecordsTest, NodeKindArgument) {
  auto v = parsed(R"({"kind":"folder","bad":"Doc"})");
  EXPECT_EQ(json::read_arg<NodeKind>(v, "kind", "node_create").value(), NodeKind::folder);
  // Variant names are matched with case, so "Doc" fails although "doc" exists. Two choices are
  // listed with "or"; longer lists use "expected one of".
  EXPECT_EQ(json::read_arg<NodeKind>(v, "bad", "node_create").error(),
            "invalid args `bad` for command `node_create`: unknown variant `Doc`, expected `folder` or `doc`");
}

TEST(PayloadRecordsTest, FontThemeAndWindowReplies) {
  EXPECT_EQ(json::to_json(std::vector<SystemFont>{{"Libertinus Serif", false}, {"DejaVu Sans Mono", true}}),
            R"([{"family":"Libertinus Serif","monospace":false},{"family":"DejaVu Sans Mono","monospace":true}])");
  // In these entries text and error exclude each other: a file that was read has text and a null
  // error, one that was not has the reverse. The size is written as given and not derived from the
  // text: the first entry says 12 bytes while its text has 8 characters.
  ThemesListing themes{"/home/a/.config/zazuv/themes",
                       {{"dusk.css", 12, ":root{}\n", std::nullopt}, {"big.css", 4000000, std::nullopt,
                                                                      ThemeFileError::too_large}}};
  EXPECT_EQ(json::to_json(themes),
            R"({"dir":"/home/a/.config/zazuv/themes","files":[)"
            R"({"file":"dusk.css","bytes":12,"text":":root{}\n","error":null},)"
            R"({"file":"big.css","bytes":4000000,"text":null,"error":"too_large"}]})");
  EXPECT_EQ(json::to_json(ThemeFile{"x.css", 3, std::nullopt, ThemeFileError::not_utf8}),
            R"({"file":"x.css","bytes":3,"text":null,"error":"not_utf8"})");
  EXPECT_EQ(json::to_json(VibrancyResult{AppliedEffect::none, "unsupported"}),
            R"({"applied":"none","reason":"unsupported"})");
  EXPECT_EQ(json::to_json(VibrancyResult{AppliedEffect::vibrancy, std::nullopt}),
            R"({"applied":"vibrancy","reason":null})");

  // The effect asked for and the effect applied are separate enums. A request can name mica,
  // acrylic or none, while the reply above can also report vibrancy.
  auto v = parsed(R"({"effect":"acrylic","bad":"blur"})");
  EXPECT_EQ(json::read_arg<VibrancyEffect>(v, "effect", "window_vibrancy_set").value(), VibrancyEffect::acrylic);
  EXPECT_EQ(json::read_arg<VibrancyEffect>(v, "bad", "window_vibrancy_set").error(),
            "invalid args `bad` for command `window_vibrancy_set`: unknown variant `blur`, expected one of "
            "`mica`, `acrylic`, `none`");
}

TEST(PayloadRecordsTest, ProjectDefinitions) {
  EXPECT_EQ(json::to_json(Targets{}), R"({"project":null,"session":null,"unit":"words"})");
  Targets t;
  t.project = 80000;
  t.session = 1000;
  t.unit = CountUnit::chars;
  EXPECT_EQ(json::to_json(t), R"({"project":80000,"session":1000,"unit":"chars"})");
  // The project and session limits may be missing, but unit may not, even though a default Targets
  // already counts words. The default serves code that builds the record, not the reader.
  auto only_unit = json::read<Targets>(parsed(R"({"unit":"words"})"));
  ASSERT_TRUE(only_unit);
  EXPECT_FALSE(only_unit->project);
  EXPECT_FALSE(only_unit->session);
  EXPECT_EQ(outcome<Targets>(R"({"project":5})"), "missing field `unit`");
  EXPECT_EQ(outcome<Targets>(R"({"unit":"hours"})"), "unknown variant `hours`, expected `words` or `chars`");
  // In array form a skipped limit needs an explicit null to hold its place. Without it "chars"
  // lands in the session slot and fails as a u32, before the short length is noticed.
  EXPECT_EQ(outcome<Targets>(R"([null,null,"chars"])"), "ok");
  EXPECT_EQ(outcome<Targets>(R"([null,"chars"])"), R"(invalid type: string "chars", expected u32)");
  EXPECT_EQ(outcome<Targets>(R"([null,null])"), "invalid length 2, expected struct Targets with 3 elements");

  EXPECT_EQ(json::to_json(TagDef{"scene", std::nullopt, Ink::nezumi}), R"({"id":"scene","name":null,"color":"nezumi"})");
  EXPECT_EQ(json::to_json(TagDef{"done", "Done", Ink::shu}), R"({"id":"done","name":"Done","color":"shu"})");
  EXPECT_EQ(outcome<Ink>(R"("red")"),
            "unknown variant `red`, expected one of `nezumi`, `ai`, `fuji`, `koke`, `kaki`, `kuchiba`, `akari`, `shu`");

  // The enum value sort_key is written with a hyphen, as is codex_ref below, so the JSON names
  // cannot be taken from the C++ names as they stand.
  FieldDef f{"story_sort", std::nullopt, FieldType::sort_key, {}, true};
  EXPECT_EQ(json::to_json(f), R"({"key":"story_sort","name":null,"type":"sort-key","options":[],"reserved":true})");
  // One list mixes both accepted forms, an object that leaves out its optional name and an array
  // that gives all five fields in order.
  auto fields = json::read<std::vector<FieldDef>>(
      parsed(R"([{"key":"mood","type":"choice","options":["dark","light"],"reserved":false},)"
             R"(["pov","Point of view","codex-ref",[],true]])"));
  ASSERT_TRUE(fields) << fields.error().message;
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_FALSE((*fields)[0].name);
  EXPECT_EQ((*fields)[0].options, (std::vector<std::string>{"dark", "light"}));
  EXPECT_EQ((*fields)[1].type, FieldType::codex_ref);
  EXPECT_EQ(outcome<FieldDef>(R"({"key":"k","type":"text","options":[]})"), "missing field `reserved`");
  EXPECT_EQ(outcome<FieldDef>(R"(["k",null,"text",[]])"), "invalid length 4, expected struct FieldDef with 5 elements");
  EXPECT_EQ(outcome<FieldDef>(R"({"key":"k","type":"Text","options":[],"reserved":false})"),
            "unknown variant `Text`, expected one of `text`, `number`, `date`, `choice`, `sort-key`, `plotlines`, "
            "`codex-ref`");

  // The two optional fields are written differently: an unset name stays as null, an unset color
  // is left out. On reading, both may be missing.
  EXPECT_EQ(json::to_json(PlotlineDef{"a", std::nullopt, std::nullopt}), R"({"id":"a","name":null})");
  EXPECT_EQ(json::to_json(PlotlineDef{"a", "A", PlotlineInk::seiji}), R"({"id":"a","name":"A","color":"seiji"})");
  auto pl = json::read<PlotlineDef>(parsed(R"({"id":"b"})"));
  ASSERT_TRUE(pl);
  EXPECT_FALSE(pl->name);
  EXPECT_FALSE(pl->color);
  EXPECT_EQ(json::to_json(CodexKindDef{"codex-custom-ships", "ships", Ink::nezumi, false}),
            R"({"id":"codex-custom-ships","name":"ships","color":"nezumi","listed":false})");
}

}  // namespace
}  // namespace zazuv

namespace zazuv {
namespace {

TEST(PayloadRecordsTest, RestoreResultShape) {
  RestoreResult r;
  // The version is optional, so it must be given a value before the arrow accesses below; using
  // them on an empty optional is undefined behaviour.
  r.version = Version{};
  r.version->id = "v";
  r.version->kind = VersionKind::restore;
  r.version->at = "t";
  r.changed = {DocChange{"d", "h", {1, 1}}};
  r.tree.manuscript.id = "root";
  r.tree.manuscript.kind = NodeKind::folder;
  std::string text = json::to_json(r);
  // Three fragments are checked instead of the whole text, which leaves the version's keys after
  // "reason" unpinned. The checkpoint was never set and appears as null.
  EXPECT_TRUE(text.starts_with(R"({"checkpoint":null,"version":{"id":"v","kind":"restore","reason":null,)")) << text;
  EXPECT_NE(text.find(R"("changed":[{"id":"d","hash":"h","counts":{"words":1,"chars":1}}],"tree":{"manuscript":{"id":"root","kind":"folder",)"),
            std::string::npos)
      << text;
  // After the empty children list the braces close the manuscript node, then the tree and the
  // result, so this also proves that "tree" is the last key.
  EXPECT_TRUE(text.ends_with(R"("children":[]},"trash":[]}})")) << text;
}

}  // namespace
}  // namespace zazuv
