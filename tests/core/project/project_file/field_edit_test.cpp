/*
 * Tests how an edited field list is put back into the text of zazuv.yaml. Most tests read the list
 * with `fields_of`, change it, pass it to `update` with the same text and compare the new text
 * byte for byte. Normally just the affected entries change; when the block can't be edited in
 * place, the whole file is rewritten with a warning. Both helpers capture stderr, and as only one
 * capture can be active at a time, each has to end its own before the other starts.
 */
#include "core/project/project_file/field_edit.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/project/project_file/file_update_outcome.hpp"
#include "support/golden.hpp"

#include "core/project/project_file/project_readers.hpp"

namespace zazuv {
namespace {

using testing::with;
using Outcome = testing::UpdateOutcome;
using testing::project_fixture;

// The field list as the interface would submit it back.
std::vector<FieldDef> fields_of(std::string_view text) {
  auto config = format::parse_project_config(text);
  EXPECT_TRUE(config);
  ::testing::internal::CaptureStderr();
  auto fields = format::read_fields(*config, std::nullopt);
  ::testing::internal::GetCapturedStderr();
  return fields;
}

// Runs the edit and returns it with what it wrote to stderr. A refusal is recorded as a test
// failure and gives back an empty FileUpdate, so the caller's checks can go on without reading an
// absent value.
Outcome update(std::string_view text, std::vector<FieldDef> fields, bool structure = false) {
  ::testing::internal::CaptureStderr();
  auto r = project::fields_update(text, std::move(fields), structure);
  std::string warned = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return {r ? *r : project::FileUpdate{}, warned};
}

// The pointer leads into the caller's vector and holds until elements are added or removed; null
// means the key isn't in the list.
FieldDef* find(std::vector<FieldDef>& fields, std::string_view key) {
  for (auto& f : fields)
    if (f.key == key) return &f;
  return nullptr;
}

TEST(FieldsUpdateTest, AnUnchangedListLeavesTheTextAlone) {
  // This fixture has CRLF line ends, so comparing the whole text also shows that they aren't
  // normalised.
  const std::string text = project_fixture("zazuv_crlf.yaml");
  Outcome r = update(text, fields_of(text));
  EXPECT_FALSE(r.update.changed);
  EXPECT_EQ(r.update.text, text);
  EXPECT_EQ(r.warned, "");
}

TEST(FieldsUpdateTest, RenamingAndDeletingTouchOnlyTheirEntries) {
  const std::string text = project_fixture("zazuv_crlf.yaml");
  auto fields = fields_of(text);
  find(fields, "location")->name = "Where";
  std::erase_if(fields, [](const FieldDef& f) { return f.key == "mood"; });
  Outcome r = update(text, fields);
  EXPECT_EQ(r.warned, "");
  // The renamed entry is written anew, with spaces inside its braces, and keeps the CRLF. Entries
  // that didn't change keep their tighter spacing.
  std::string expected = with(text, "  location: {type: text, name: Place}\r\n", "  location: { type: text, name: Where }\r\n");
  // The comment of the deleted field moves to the end of the block; the
  // entry with a key that is no field key stays after its neighbour.
  expected = with(expected, "  # how it feels\r\n  mood: {type: choice, name: Mood, options: [calm, tense]}\r\n", "");
  expected = with(expected, "  weather: {type: text}\r\n", "  weather: {type: text}\r\n  # how it feels\r\n");
  EXPECT_EQ(r.update.text, expected);
  ASSERT_TRUE(r.update.config.fields);
  // The capitals and the hyphen rule it out as a field key, yet the entry survives the edit and
  // stays sixth in the updated config.
  EXPECT_EQ(r.update.config.fields->at(5).first, "Old-Key");
}

TEST(FieldsUpdateTest, NewChoiceFieldGetsAFlowLine) {
  const std::string text = "id: p\nstatuses: [a]\nzeta: 1\n";
  auto fields = fields_of(text);
  // The text has no `fields` block, but the list read from it already holds five fields. Adding
  // one therefore writes a block of all six, placed after `statuses` and before `zeta`. The option
  // with an apostrophe gets double quotes.
  fields.insert(fields.begin(), FieldDef{"mood", "Mood", FieldType::choice, {"calm", "it's"}, false});
  Outcome r = update(text, fields);
  EXPECT_EQ(r.warned, "");
  EXPECT_EQ(r.update.text,
            "id: p\nstatuses: [a]\nfields:\n"
            "  mood: { type: choice, name: Mood, options: [calm, \"it's\"] }\n"
            "  pov: { type: codex-ref }\n  story_date: { type: text }\n  story_sort: { type: sort-key }\n"
            "  location: { type: text }\n  plotlines: { type: plotlines }\n"
            "zeta: 1\n");
  EXPECT_EQ(format::field_entry_line("mood", format::field_value(nullptr, FieldDef{"mood", "Mood", FieldType::choice,
                                                                                  {"calm", "tense"}, false})),
            "  mood: { type: choice, name: Mood, options: [calm, tense] }");
}

TEST(FieldsUpdateTest, MultiLineDefinitionsAndBlankLinesAreRewritten) {
  // The list is unchanged here, yet `pov`, spread over two lines, is folded into one flow line and
  // the line of two spaces disappears. Entries that already fit on one line keep their text
  // exactly.
  const std::string text =
      "id: p\nfields:\n  pov:\n    type: codex-ref\n  \n  story_date: {type: text}\n  story_sort: {type: sort-key}\n"
      "  location: {type: text, help: where it happens}\n  plotlines: {type: plotlines}\n";
  Outcome r = update(text, fields_of(text));
  EXPECT_EQ(r.warned, "");
  EXPECT_EQ(r.update.text,
            "id: p\nfields:\n  pov: { type: codex-ref }\n  story_date: {type: text}\n  story_sort: {type: sort-key}\n"
            "  location: {type: text, help: where it happens}\n  plotlines: {type: plotlines}\n");
  // A changed field keeps the unknown keys of its old definition.
  auto fields = fields_of(text);
  find(fields, "location")->name = "Place";
  Outcome renamed = update(text, fields);
  EXPECT_NE(renamed.update.text.find("  location: { type: text, name: Place, help: where it happens }\n"),
            std::string::npos);
}

TEST(FieldsUpdateTest, TheStructureKeepsItsBeatEntry) {
  const std::string text =
      "id: p\nfields:\n  beat: {type: choice, options: [x]}\n  pov: {type: codex-ref}\n  story_date: {type: text}\n"
      "  story_sort: {type: sort-key}\n  location: {type: text}\n  plotlines: {type: plotlines}\n";
  auto fields = fields_of(text);
  // The submitted `beat` has the option `other`, but with the structure flag set the file's own
  // entry with `x` stays as it is. Only `tone` is appended.
  fields.push_back(FieldDef{"beat", std::nullopt, FieldType::choice, {"other"}, true});
  fields.push_back(FieldDef{"tone", std::nullopt, FieldType::number, {}, false});
  Outcome r = update(text, fields, true);
  EXPECT_EQ(r.update.text, text + "  tone: { type: number }\n");
}

TEST(FieldsUpdateTest, Refusals) {
  const std::string text = "id: p\n";
  struct Case {
    std::function<void(std::vector<FieldDef>&)> change;
    std::string message;
  };
  // Each change breaks one rule of a list that is otherwise valid. The indexes rely on the reading
  // order: f[0] is `pov` and f[1] is `story_date`. A name of two spaces counts as blank.
  const Case cases[] = {
      {[](auto& f) { std::erase_if(f, [](const FieldDef& d) { return d.key == "location"; }); },
       "invalid request: reserved field `location` is missing"},
      {[](auto& f) { f.push_back({"Mood", std::nullopt, FieldType::text, {}, false}); },
       "invalid request: `Mood` is not a field key (a\u2013z, 0\u20139, _; starts with a letter; \u2264 32)"},
      {[](auto& f) { f.push_back(f[0]); }, "invalid request: field `pov` is listed twice"},
      {[](auto& f) { f[1].name = "  "; }, "invalid request: field `story_date` has a blank name"},
      {[](auto& f) { f[0].type = FieldType::text; }, "invalid request: field `pov` is reserved and keeps its type"},
  };
  for (const auto& c : cases) {
    auto fields = fields_of(text);
    c.change(fields);
    auto r = project::fields_update(text, fields, false);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(FieldsUpdateTest, AnAmbiguousBlockIsRewrittenWithTheWarning) {
  // The quoted title runs on to a second line that also begins with `fields:`, directly above the
  // real block. That makes the place to edit ambiguous, so the file is written afresh.
  const std::string text = "id: p\ntitle: \"a\nfields: b\"\nfields:\n  pov: {type: codex-ref}\n";
  Outcome r = update(text, fields_of(text));
  EXPECT_EQ(r.warned, "[zazuv] zazuv.yaml: fields not editable in place, rewriting the file\n");
  EXPECT_TRUE(r.update.rewritten);
  auto back = format::parse_project_config(r.update.text);
  ASSERT_TRUE(back);
  // A rewrite may change the layout but not the content: the new text has to parse to the same
  // config that was returned with it.
  EXPECT_EQ(*back, r.update.config);
}

}  // namespace
}  // namespace zazuv
