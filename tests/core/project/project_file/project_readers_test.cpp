/*
 * Checks how loosely typed parts of a project record become plotlines, codex kinds, fields, tags
 * and plain text. Each case parses a small YAML text and passes the record to a reader, which
 * skips or repairs bad entries instead of failing the whole read. What was dropped is reported on
 * stderr, so several cases compare the warnings word for word along with the values. The later
 * cases test the text helpers on values built directly, without parsing.
 */
#include "core/project/project_file/project_readers.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/project/project_file/yaml_text.hpp"

namespace zazuv {
namespace {

// The error text is streamed only when the check fails, so a good parse never touches error().
// After a failure the caller gets an empty record and the test goes on.
ProjectConfig config(std::string_view text) {
  auto c = format::parse_project_config(text);
  EXPECT_TRUE(c) << c.error().text();
  return c ? *c : ProjectConfig{};
}

// The warnings a read sends to the diagnostic channel, one per line.
template <typename F>
std::string warnings_of(F&& read) {
  ::testing::internal::CaptureStderr();
  // The results leave through variables the callable captures by reference, because the return
  // value here is the captured text.
  read();
  return ::testing::internal::GetCapturedStderr();
}

// Seven items go in and four come out: main, b, the number 7 read as the id "7", and the id of 64
// characters. The second `main`, the item without an id and the id of 65 characters are dropped.
TEST(ProjectReadersTest, Plotlines) {
  ProjectConfig c = config(
      "id: p\nplotlines:\n"
      "  - {id: main, name: \"The\\nmain  line\", color: seiji}\n"
      "  - {id: b, color: shu}\n"
      "  - {id: main}\n"
      "  - {name: nameless}\n"
      "  - 7\n"
      "  - " + std::string(65, 'x') + "\n"
      "  - " + std::string(64, 'y') + "\n");
  std::vector<PlotlineDef> lines;
  std::string warned = warnings_of([&] { lines = format::read_plotlines(c); });
  ASSERT_EQ(lines.size(), 4u);
  // The line break inside the name turns into one blank, while the two blanks within a line stay
  // as written.
  EXPECT_EQ(lines[0], (PlotlineDef{"main", "The main  line", PlotlineInk::seiji}));
  // An unknown ink costs the plotline its color, not its place in the list.
  EXPECT_EQ(lines[1], (PlotlineDef{"b", std::nullopt, std::nullopt}));
  EXPECT_EQ(lines[2].id, "7");
  EXPECT_EQ(lines[3].id, std::string(64, 'y'));
  EXPECT_EQ(warned,
            "[zazuv] zazuv.yaml: plotline color `shu` is not one of the plotline inks, ignored\n"
            "[zazuv] zazuv.yaml: plotline `main` is listed twice; the first one is kept\n"
            "[zazuv] zazuv.yaml: a plotline without an `id` was skipped\n"
            "[zazuv] zazuv.yaml: a plotline id over 64 chars or with a line break was skipped\n");
  // A map where a list is expected gives no plotlines.
  EXPECT_TRUE(format::read_plotlines(config("id: p\nplotlines: {a: 1}\n")).empty());
}

// Ids are trimmed before they are compared, so ' ships ' and `ships` are the same kind and the
// later one is dropped. `character` is refused although it is spelled like a usable id.
TEST(ProjectReadersTest, CodexKinds) {
  ProjectConfig c = config(
      "id: p\ncodex_kinds:\n"
      "  - {id: ' ships ', name: \"  Star\\tships \", color: seiji}\n"
      "  - {id: guilds, color: fuji}\n"
      "  - {id: ships}\n"
      "  - {id: character}\n"
      "  - Bad_Id\n"
      "  - relics\n");
  std::vector<CodexKindDef> kinds;
  std::string warned = warnings_of([&] { kinds = format::read_codex_kinds(c); });
  ASSERT_EQ(kinds.size(), 3u);
  // A tab or a run of blanks in a kind name becomes one blank, unlike in a plotline name. `seiji`
  // is a plotline ink but not one for kinds, so the color falls back to nezumi, and no warning is
  // expected for it.
  EXPECT_EQ(kinds[0], (CodexKindDef{"ships", "Star ships", Ink::nezumi, true}));
  // A kind without a name takes its id as the name.
  EXPECT_EQ(kinds[1], (CodexKindDef{"guilds", "guilds", Ink::fuji, true}));
  EXPECT_EQ(kinds[2], (CodexKindDef{"relics", "relics", Ink::nezumi, true}));
  EXPECT_EQ(warned,
            "[zazuv] zazuv.yaml: codex kind `ships` is listed twice; the first one is kept\n"
            "[zazuv] zazuv.yaml: codex kind `character` skipped: not a usable kind id\n"
            "[zazuv] zazuv.yaml: codex kind `Bad_Id` skipped: not a usable kind id\n");
}

TEST(ProjectReadersTest, PlotlineItemsNamesAndInks) {
  ProjectConfig c = config(
      "id: p\nplotlines:\n"
      "- { id: main, name: \"Main\\n  plot\", color: ai }\n"
      "- side\n"
      "- { id: main, name: Again }\n"
      "- { name: nameless }\n"
      "- { id: odd, color: Ai }\n"
      "- { id: " + std::string(65, 'x') + " }\n");
  auto lines = format::read_plotlines(c);
  ASSERT_EQ(lines.size(), 3u);
  // The blanks after the line break vanish with it, because lines are trimmed before they are
  // joined.
  EXPECT_EQ(lines[0], (PlotlineDef{"main", "Main plot", PlotlineInk::ai}));
  EXPECT_EQ(lines[1], (PlotlineDef{"side", std::nullopt, std::nullopt}));
  // Ink words are matched by case, so `Ai` is no ink and the color stays unset.
  EXPECT_EQ(lines[2], (PlotlineDef{"odd", std::nullopt, std::nullopt}));
  // An ink word with blanks around it is still the ink.
  EXPECT_EQ(format::read_plotlines(config("id: p\nplotlines: [{id: t, color: ' koke '}]\n")),
            (std::vector<PlotlineDef>{{"t", std::nullopt, PlotlineInk::koke}}));
}

TEST(ProjectReadersTest, CodexKindDefinitions) {
  ProjectConfig c = config(
      "id: p\ncodex_kinds:\n"
      "- { id: factions, name: '  The  Factions ', color: kaki }\n"
      "- ships\n"
      "- { id: factions, name: Again }\n"
      "- { id: Bad Id }\n"
      "- { id: items }\n"
      "- { id: spells, color: purple }\n");
  auto kinds = format::read_codex_kinds(c);
  ASSERT_EQ(kinds.size(), 3u);
  // Inner runs of blanks collapse in a kind name, and the later `factions` does not replace this
  // one.
  EXPECT_EQ(kinds[0], (CodexKindDef{"factions", "The Factions", Ink::kaki, true}));
  EXPECT_EQ(kinds[1], (CodexKindDef{"ships", "ships", Ink::nezumi, true}));
  // An unknown color leaves the kind in the list with nezumi, while `Bad Id` and `items` are
  // dropped as ids.
  EXPECT_EQ(kinds[2], (CodexKindDef{"spells", "spells", Ink::nezumi, true}));
  EXPECT_TRUE(format::read_codex_kinds(config("id: p\ncodex_kinds: factions\n")).empty());
}

TEST(ProjectReadersTest, FieldsWithReservedAndBeat) {
  ProjectConfig c = config(
      "id: p\nfields:\n"
      "  mood: {type: choice, name: Mood, options: [calm, tense]}\n"
      "  tone: {type: text, options: [a, b], name: '  '}\n"
      "  pov: {type: text}\n"
      "  Mood: {type: text}\n"
      "  weight: {type: mass}\n"
      "  beat: {type: choice}\n");
  std::vector<FieldDef> fields;
  // The second argument holds the beats of the plot structure. When it is given, a `beat` field is
  // added that offers them as its options.
  std::string warned = warnings_of([&] { fields = format::read_fields(c, std::vector<std::string>{"hook", "end"}); });
  // Four fields come from the file (mood, tone, pov, weight), then the four reserved ones it does
  // not list, then beat: 4 + 4 + 1 = 9. `Mood` is skipped for its capital letter.
  ASSERT_EQ(fields.size(), 9u);
  EXPECT_EQ(fields[0], (FieldDef{"mood", "Mood", FieldType::choice, {"calm", "tense"}, false}));
  // Options are kept only for a choice field, and a blank name counts as no name.
  EXPECT_EQ(fields[1], (FieldDef{"tone", std::nullopt, FieldType::text, {}, false}));
  // The file cannot retype a reserved field: pov stays a codex reference although it is written as
  // text. It does keep its place in the file's order.
  EXPECT_EQ(fields[2], (FieldDef{"pov", std::nullopt, FieldType::codex_ref, {}, true}));
  EXPECT_EQ(fields[3], (FieldDef{"weight", std::nullopt, FieldType::text, {}, false}));
  EXPECT_EQ(fields[4].key, "story_date");
  EXPECT_EQ(fields[7].key, "plotlines");
  // The beat field written in the file gives way to the structure's, which stands last and is
  // marked reserved.
  EXPECT_EQ(fields[8], (FieldDef{"beat", std::nullopt, FieldType::choice, {"hook", "end"}, true}));
  EXPECT_EQ(warned,
            "[zazuv] zazuv.yaml: reserved field `pov` keeps its own type\n"
            "[zazuv] zazuv.yaml: field key `Mood` is not valid, skipped\n"
            "[zazuv] zazuv.yaml: field `weight` has unknown type `mass`, read as text\n"
            "[zazuv] zazuv.yaml: field `beat` is the structure's beat field meanwhile\n");
  // Without a structure, a `beat` field is the writer's own.
  auto plain = format::read_fields(config("id: p\nfields:\n  beat: {type: number}\n"), std::nullopt);
  // The writer's own beat field plus the five reserved ones.
  ASSERT_EQ(plain.size(), 6u);
  EXPECT_EQ(plain[0], (FieldDef{"beat", std::nullopt, FieldType::number, {}, false}));
}

TEST(ProjectReadersTest, AFileWithOnlyAnIdHasTheReservedFields) {
  auto fields = format::read_fields(config("id: p\n"), std::nullopt);
  ASSERT_EQ(fields.size(), 5u);
  // The reserved fields that are filled in follow the order of kReservedFields.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(fields[i].key, kReservedFields[i].key);
    EXPECT_EQ(fields[i].type, kReservedFields[i].type);
    EXPECT_TRUE(fields[i].reserved);
  }
}

TEST(ProjectReadersTest, TagDefinitions) {
  ProjectConfig c = config(
      "id: p\nlabels: [scene, chapter, {id: vn-route, name: ' '}, {id: x, name: Ex, color: ' shu '}, {id: y, color: red}]\n"
      "statuses: [todo, draft, revised, done]\n");
  // The function passed in supplies the ink for an id that has no usable color of its own. That is
  // how `chapter` gets kuchiba and `vn-route` gets ai, while x keeps the shu it names.
  auto labels = format::tag_defs(c.labels, format::label_ink);
  ASSERT_EQ(labels.size(), 5u);
  EXPECT_EQ(labels[0], (TagDef{"scene", std::nullopt, Ink::nezumi}));
  EXPECT_EQ(labels[1], (TagDef{"chapter", std::nullopt, Ink::kuchiba}));
  EXPECT_EQ(labels[2], (TagDef{"vn-route", std::nullopt, Ink::ai}));
  EXPECT_EQ(labels[3], (TagDef{"x", "Ex", Ink::shu}));
  // `red` is not an ink, so this label ends up with nezumi as if no color had been given.
  EXPECT_EQ(labels[4], (TagDef{"y", std::nullopt, Ink::nezumi}));
  auto statuses = format::tag_defs(c.statuses, format::status_ink);
  std::vector<Ink> inks;
  for (const auto& s : statuses) inks.push_back(s.color);
  EXPECT_EQ(inks, (std::vector<Ink>{Ink::nezumi, Ink::ai, Ink::fuji, Ink::koke}));
}

TEST(ProjectReadersTest, TextSections) {
  ProjectConfig c = config("id: p\nlogline: '  A ferry, a storm.  '\nsynopsis: [a]\nplot: '   '\n");
  // Text with content is returned with its outer blanks. Text of blanks alone counts as absent, as
  // does a missing key.
  EXPECT_EQ(project::yaml_text_field(c, "logline"), "  A ferry, a storm.  ");
  EXPECT_EQ(project::yaml_text_field(c, "plot"), std::nullopt);
  EXPECT_EQ(project::yaml_text_field(c, "missing"), std::nullopt);
  // A value of the wrong type also reads as absent, but it is reported, so the user can tell it
  // from a key that was never written.
  std::string warned = warnings_of([&] { EXPECT_EQ(project::yaml_text_field(c, "synopsis"), std::nullopt); });
  EXPECT_EQ(warned, "[zazuv] zazuv.yaml: `synopsis` is not text, ignored\n");
}

TEST(ProjectReadersTest, ValueHelpers) {
  using yaml::Generic;
  EXPECT_EQ(yaml::nonempty_text(Generic::of_bool(true)), "true");
  // A whole number stored as a float is written without a decimal point.
  EXPECT_EQ(yaml::nonempty_text(Generic::of_float(2.0)), "2");
  EXPECT_EQ(yaml::nonempty_text(Generic::of_float(0.5)), "0.5");
  EXPECT_EQ(yaml::nonempty_text(Generic::of_text("  x ")), "x");
  EXPECT_EQ(yaml::nonempty_text(Generic::of_text("  ")), std::nullopt);
  EXPECT_EQ(yaml::nonempty_text(Generic::of_list({})), std::nullopt);
  Generic m = Generic::of_map({{"a", Generic::of_int(-3)}, {"b", Generic::of_text("t  u")}});
  EXPECT_EQ(yaml::get_nonempty_text(m, "a"), "-3");
  // Looking up a key in something that is not a map gives null, so callers need not check the type
  // first.
  EXPECT_EQ(yaml::map_get(Generic::of_text("x"), "a"), nullptr);
  EXPECT_EQ(yaml::display_text(m), "{\"a\":-3,\"b\":\"t u\"}");
  // The null entry is left out and the nested list joins the outer one, so three entries give two
  // parts.
  EXPECT_EQ(yaml::display_text(Generic::of_list({Generic::of_text(" a "), Generic(), Generic::of_list({Generic::of_int(1)})})),
            "a; 1");
  EXPECT_EQ(yaml::display_text(Generic::of_text("  ")), std::nullopt);
  // Text with line breaks is split into lines, the lines are trimmed, the empty ones dropped and
  // the rest joined by one blank. The double blank between b and c lies inside a line and stays.
  EXPECT_EQ(format::read_one_line(Generic::of_text(" a \r\n\n  b  c ")), "a b  c");
  // Without a line break nothing is trimmed.
  EXPECT_EQ(format::read_one_line(Generic::of_text(" kept ")), " kept ");
  EXPECT_EQ(format::read_one_line(Generic::of_text("\n \n")), std::nullopt);
}

// Numbers are written in plain decimals whatever their size, and the ends of
// a text are trimmed of every Unicode white space, not only ASCII blanks.
TEST(ProjectReadersTest, ScalarTextOfLargeSmallAndOddNumbersAndUnicodeBlanks) {
  using yaml::Generic;
  struct Case {
    double number;
    std::string text;
  };
  // The sizes are chosen where common number formatting switches to an exponent: 1e20 must come
  // out as a one and twenty zeros.
  const Case numbers[] = {{1e20, "100000000000000000000"}, {1e15, "1000000000000000"}, {1e-7, "0.0000001"},
                          {-2.5, "-2.5"}, {0.1, "0.1"}};
  for (const Case& c : numbers) EXPECT_EQ(codex::scalar_to_text(Generic::of_float(c.number)), c.text) << c.text;
  EXPECT_EQ(codex::scalar_to_text(Generic::of_float(std::numeric_limits<double>::quiet_NaN())), "NaN");
  // scalar_to_text keeps outer blanks, while nonempty_text below trims them.
  EXPECT_EQ(codex::scalar_to_text(Generic::of_text("  as written ")), "  as written ");
  EXPECT_EQ(codex::scalar_to_text(Generic()), std::nullopt);
  EXPECT_EQ(yaml::nonempty_text(Generic::of_text("\u00A0\u3000three-act\u2003\n")), "three-act");
  EXPECT_EQ(yaml::nonempty_text(Generic::of_text("\u2028\u00A0")), std::nullopt);
  const Generic map = Generic::of_map({{"id", Generic::of_text("\u3000x")}});
  EXPECT_EQ(yaml::nonempty_text(map.find("id")), "x");
  // The result of a failed lookup can be passed straight on and gives no text.
  EXPECT_EQ(yaml::nonempty_text(map.find("nothing")), std::nullopt);
}

}  // namespace
}  // namespace zazuv
