/*
 * Tests reading zazuv.yaml into a `ProjectConfig` and writing it back. `read_ok` returns the
 * config with its warnings, `read_error` the text of a failed read, and `expect_round_trip` writes
 * a config, reads it again and expects an equal one. Two degrees of strictness run through the
 * cases: unusable entries in tag lists and fields are left out, often with a warning, while a
 * wrong shape in a basic key or a duplicate key fails the whole read. `parse_project_file` adds
 * the file name to errors and refuses a blank id.
 */
#include "core/project/project_file/project_config.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/yaml/reader.hpp"
#include "base/yaml/writer.hpp"

namespace zazuv::format {
namespace {

struct Read {
  ProjectConfig config;
  std::string warnings;
};

// Reads a file and collects what the tolerant parts reported.
Read read_ok(std::string_view text) {
  ::testing::internal::CaptureStderr();
  auto c = parse_project_config(text);
  std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(c.has_value()) << text << "\n" << (c ? "" : c.error().text());
  // After a failed parse the caller gets a default config, so its own checks still run and no
  // absent value is read.
  return {c ? *c : ProjectConfig{}, warnings};
}

std::string read_error(std::string_view text) {
  auto c = parse_project_config(text);
  EXPECT_FALSE(c.has_value()) << text;
  // An unexpected success gives an empty string, which then also fails the caller's comparison
  // with the expected message.
  return c ? std::string() : c.error().text();
}

// Written back and read again, a record stays the same.
void expect_round_trip(const ProjectConfig& c) {
  std::string text = write_project_config(c);
  ::testing::internal::CaptureStderr();
  auto again = parse_project_config(text);
  ::testing::internal::GetCapturedStderr();
  // ASSERT leaves just this helper, and the calling test goes on. The streamed message is
  // evaluated only on failure, so error() isn't called on a good result.
  ASSERT_TRUE(again.has_value()) << text << again.error().text();
  EXPECT_EQ(*again, c) << text;
}

TEST(ProjectConfigTest, AFileWithOnlyAnIdReadsWithDefaultsAndWritesTheFullLayout) {
  Read r = read_ok("id: k3m9xq2a\n");
  EXPECT_EQ(r.warnings, "");
  const ProjectConfig& c = r.config;
  EXPECT_EQ(c.format, 1u);
  EXPECT_EQ(c.id, "k3m9xq2a");
  EXPECT_EQ(c.title, "");
  EXPECT_EQ(c.lang, "en");
  EXPECT_EQ(c.targets, Targets{});
  EXPECT_TRUE(c.labels.empty());
  EXPECT_TRUE(c.statuses.empty());
  EXPECT_TRUE(c.extra.empty());
  EXPECT_FALSE(c.fields.has_value());
  // The writer puts out the standard keys even when they were absent: unset targets as null, empty
  // tag lists as `[]`. `fields` is missing from the text because it has no value at all, which
  // differs from being empty.
  EXPECT_EQ(write_project_config(c),
            "format: 1\n"
            "id: k3m9xq2a\n"
            "title: ''\n"
            "lang: en\n"
            "targets:\n"
            "  project: null\n"
            "  session: null\n"
            "  unit: words\n"
            "labels: []\n"
            "statuses: []\n");
}

TEST(ProjectConfigTest, ANewProjectHasTheDefaultTags) {
  ProjectConfig c = new_project_config("a2345678", "The Book");
  // A list of bare tags is written on one flow line. The language and targets have the same
  // defaults as in a file that gives only an id.
  EXPECT_EQ(write_project_config(c),
            "format: 1\n"
            "id: a2345678\n"
            "title: The Book\n"
            "lang: en\n"
            "targets:\n"
            "  project: null\n"
            "  session: null\n"
            "  unit: words\n"
            "labels: [scene, chapter, interlude]\n"
            "statuses: [todo, draft, revised, done]\n");
  expect_round_trip(c);
}

TEST(ProjectConfigTest, TextFieldsTakeScalarsAsWritten) {
  // Scalars that YAML could take for a number or a boolean stay text in their source spelling:
  // 1984 is "1984", 1.50 keeps its last zero and `no` doesn't turn into false.
  const ProjectConfig c = read_ok("id: 12345678\ntitle: 1984\nlang: ''\n").config;
  EXPECT_EQ(c.id, "12345678");
  EXPECT_EQ(c.title, "1984");
  EXPECT_EQ(c.lang, "");  // only an absent lang becomes "en"
  EXPECT_EQ(read_ok("id: a\ntitle: no\n").config.title, "no");
  EXPECT_EQ(read_ok("id: a\ntitle: 1.50\n").config.title, "1.50");
  expect_round_trip(c);
}

TEST(ProjectConfigTest, TagListsAreReadEntryByEntry) {
  // Seven entries give five tags: the blank text and the empty entry are dropped without a
  // warning. Numbers and booleans become bare tags, but unlike a title they don't keep their
  // spelling, so 2.0 turns into "2".
  Read r = read_ok("id: a\nlabels:\n  - outline\n  - 7\n  - '  '\n  -\n  - {id: final, name: Final}\n  - 2.0\n  - true\n");
  EXPECT_EQ(r.warnings, "");
  ASSERT_EQ(r.config.labels.size(), 5u);
  EXPECT_EQ(r.config.labels[0], TagEntry::bare("outline"));
  EXPECT_EQ(r.config.labels[1], TagEntry::bare("7"));
  EXPECT_EQ(r.config.labels[2].form, TagEntry::Form::full);
  EXPECT_EQ(r.config.labels[2].id, "final");
  EXPECT_EQ(r.config.labels[2].name, "Final");
  EXPECT_EQ(r.config.labels[3], TagEntry::bare("2"));
  EXPECT_EQ(r.config.labels[4], TagEntry::bare("true"));
  expect_round_trip(r.config);
}

TEST(ProjectConfigTest, MalformedTagListsWarnAndReadEmpty) {
  struct Case {
    std::string text;
    std::string warning;
  };
  const std::string skipped_tag = "[zazuv] zazuv.yaml: a tag without an `id` was skipped\n";
  // Both lists end up empty in each case; what differs is the warning. The first three have no
  // usable id, being without one, with a blank one or an empty mapping. A scalar in place of a
  // list is quoted if it is text, as with `done`, and shown as an ellipsis if it is a number or
  // boolean. A bare `labels:` is null and counts as absent, so nothing is reported.
  const Case cases[] = {
      {"labels:\n  - {name: Nameless}\n", skipped_tag},
      {"labels:\n  - {id: '  ', name: Blank}\n", skipped_tag},
      {"labels:\n  - {}\n", skipped_tag},
      {"statuses:\n  - [a, b]\n", "[zazuv] zazuv.yaml: a list inside a tag list was skipped\n"},
      {"labels: {a: 1}\n", "[zazuv] zazuv.yaml: a tag list is a mapping, ignored\n"},
      {"labels: done\n", "[zazuv] zazuv.yaml: tag list `done` is not a list, ignored\n"},
      {"labels: 3\n", "[zazuv] zazuv.yaml: tag list `\u2026` is not a list, ignored\n"},
      {"labels: true\n", "[zazuv] zazuv.yaml: tag list `\u2026` is not a list, ignored\n"},
      {"labels:\n", ""},
  };
  for (const auto& c : cases) {
    Read r = read_ok("id: a\n" + c.text);
    EXPECT_EQ(r.warnings, c.warning) << c.text;
    EXPECT_TRUE(r.config.labels.empty()) << c.text;
    EXPECT_TRUE(r.config.statuses.empty()) << c.text;
  }
}

TEST(ProjectConfigTest, AFullTagKeepsUnknownKeysAfterColor) {
  // The `~` key is null, so its entry is dropped and `icon` is the one unknown key left. The input
  // order icon, color, id becomes id, color, icon on writing. With a full tag among them, the tags
  // are written as a block list, the plain one included.
  const ProjectConfig c =
      read_ok("id: a\nlabels:\n  - {icon: star, color: shu, id: final, ~: gone}\n  - plain\n").config;
  ASSERT_EQ(c.labels.size(), 2u);
  EXPECT_EQ(c.labels[0].other.size(), 1u);
  EXPECT_EQ(*c.labels[0].other.at("icon").as_text(), "star");
  std::string text = write_project_config(c);
  EXPECT_NE(text.find("labels:\n  - id: final\n    color: shu\n    icon: star\n  - plain\n"), std::string::npos) << text;
  expect_round_trip(c);
}

TEST(ProjectConfigTest, FieldDefinitionsKeepFileOrderAndWriteTheirKeysInTheirOrder) {
  // Two orders apply. The fields stay as in the file: mood, pov, Weird-Key. Inside a definition
  // the keys are rearranged to type, name, options and then unknown ones such as `help`. The entry
  // with a null key is skipped with a warning, while `Weird-Key` is kept although its value is a
  // bare 5 and no definition.
  Read r = read_ok(
      "id: a\nfields:\n  mood: {options: [calm, tense], name: Mood, type: choice, help: pick one}\n"
      "  pov: {type: codex-ref}\n  ~: {type: text}\n  Weird-Key: 5\n");
  EXPECT_EQ(r.warnings, "[zazuv] zazuv.yaml: a field with no usable key was skipped\n");
  ASSERT_TRUE(r.config.fields.has_value());
  ASSERT_EQ(r.config.fields->size(), 3u);
  EXPECT_EQ((*r.config.fields)[0].first, "mood");
  EXPECT_EQ((*r.config.fields)[1].first, "pov");
  EXPECT_EQ((*r.config.fields)[2].first, "Weird-Key");
  std::string text = write_project_config(r.config);
  EXPECT_NE(text.find("fields:\n"
                      "  mood:\n"
                      "    type: choice\n"
                      "    name: Mood\n"
                      "    options: [calm, tense]\n"
                      "    help: pick one\n"
                      "  pov:\n"
                      "    type: codex-ref\n"
                      "  Weird-Key: 5\n"),
            std::string::npos)
      << text;
  expect_round_trip(r.config);
}

TEST(ProjectConfigTest, FieldsThatAreNotAMappingAreEmptyAndNullIsAbsent) {
  // Absent and empty are separate states. A list is reported and becomes an empty mapping, written
  // back as `fields: {}`. Null becomes no value without a warning, and the writer then leaves the
  // key out.
  Read list = read_ok("id: a\nfields: [a, b]\n");
  EXPECT_EQ(list.warnings, "[zazuv] zazuv.yaml: `fields` is not a mapping, ignored\n");
  ASSERT_TRUE(list.config.fields.has_value());
  EXPECT_TRUE(list.config.fields->empty());
  EXPECT_TRUE(write_project_config(list.config).ends_with("statuses: []\nfields: {}\n"));
  Read none = read_ok("id: a\nfields: ~\n");
  EXPECT_EQ(none.warnings, "");
  EXPECT_FALSE(none.config.fields.has_value());
  EXPECT_EQ(write_project_config(none.config).find("fields"), std::string::npos);
}

TEST(ProjectConfigTest, OtherKeysGoBetweenStatusesAndFieldsInKeyOrder) {
  // The keys come in mixed up. On writing, the standard ones go first, then the others sorted by
  // name, from `calendar` to `zeta`, and `fields` last. A null under one of the other keys is kept
  // and written as `null`, whereas a null `fields` would vanish.
  const ProjectConfig c = read_ok(
                              "zeta: 1\nfields: {}\nsecondary_calendar: ~\ncalendar: {kind: gregorian}\n"
                              "codex_kinds: [{id: ship}]\nid: a\n")
                              .config;
  EXPECT_EQ(write_project_config(c),
            "format: 1\n"
            "id: a\n"
            "title: ''\n"
            "lang: en\n"
            "targets:\n"
            "  project: null\n"
            "  session: null\n"
            "  unit: words\n"
            "labels: []\n"
            "statuses: []\n"
            "calendar:\n"
            "  kind: gregorian\n"
            "codex_kinds:\n"
            "  - id: ship\n"
            "secondary_calendar: null\n"
            "zeta: 1\n"
            "fields: {}\n");
  expect_round_trip(c);
}

TEST(ProjectConfigTest, TargetsKeepTheirOtherKeysAfterUnit) {
  // `deadline` is no key that Targets knows, yet it is carried along and written after `unit`,
  // with the date unquoted as it came. The absent `session` is written as null.
  const ProjectConfig c = read_ok("id: a\ntargets: {project: 50000, unit: chars, deadline: 2025-01-01}\n").config;
  EXPECT_EQ(c.targets.project, 50000u);
  EXPECT_FALSE(c.targets.session.has_value());
  EXPECT_EQ(c.targets.unit, CountUnit::chars);
  EXPECT_EQ(write_targets_entry(c.targets),
            "targets:\n  project: 50000\n  session: null\n  unit: chars\n  deadline: 2025-01-01\n");
  EXPECT_EQ(read_ok("id: a\ntargets:\n").config.targets, Targets{});
  EXPECT_EQ(read_ok("id: a\ntargets: {}\n").config.targets, Targets{});
  expect_round_trip(c);
}

TEST(ProjectConfigTest, FormatIsAnUnsignedNumber) {
  // The number is kept as read: a file marked 2 is written back as 2 and not lowered to 1.
  const ProjectConfig c = read_ok("format: 2\nid: a\n").config;
  EXPECT_EQ(c.format, 2u);
  EXPECT_TRUE(write_project_config(c).starts_with("format: 2\n"));
  // -1 is an integer out of range and so an invalid value, while 1.5 is the wrong type. Column 9
  // is where the value starts, after the eight characters of `format: `.
  EXPECT_EQ(read_error("format: -1\nid: a\n"),
            "format: invalid value: -1, expected an unsigned 32-bit integer at line 1 column 9");
  EXPECT_EQ(read_error("format: 1.5\nid: a\n"),
            "format: invalid type: a number, expected an unsigned 32-bit integer at line 1 column 9");
}

TEST(ProjectConfigTest, WrongShapesFailTheReadNamingTheKey) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Positions count from 1 and point at the offending value, or at the second key for a duplicate.
  // In `targets: {project: -3}` the value follows 19 characters, hence column 20. An empty text
  // has no position to give, while a mapping without an id is reported at its start. Nested values
  // are named by a dotted path such as `targets.project`.
  const Case cases[] = {
      {"", "missing field `id`"},
      {"title: x\n", "missing field `id` at line 1 column 1"},
      {"- id: a\n", "invalid type: a list, expected a mapping at line 1 column 1"},
      {"id: [a]\n", "id: invalid type: a list, expected a text at line 1 column 5"},
      {"id: a\nlang: {x: 1}\n", "lang: invalid type: a mapping, expected a text at line 2 column 7"},
      {"id: a\ntargets: [1]\n", "targets: invalid type: a list, expected a mapping at line 2 column 10"},
      {"id: a\ntargets: {project: -3}\n",
       "targets.project: invalid value: -3, expected an unsigned 32-bit integer at line 2 column 20"},
      {"id: a\ntargets: {session: many}\n",
       "targets.session: invalid type: a text, expected an unsigned 32-bit integer at line 2 column 20"},
      {"id: a\ntargets:\n  unit: hours\n",
       "targets.unit: unknown variant `hours`, expected `words` or `chars` at line 3 column 9"},
      {"id: a\ntitle: x\ntitle: y\n", "duplicate key `title` at line 3 column 1"},
      {"id: a\nlabels:\n  - {id: x, id: y}\n", "duplicate key `id` at line 3 column 13"},
      {"id: a\ntargets: {unit: words, unit: chars}\n", "duplicate key `unit` at line 2 column 24"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text;
  }
}

TEST(ProjectConfigTest, TheProjectFileParseNamesTheFileAndRefusesABlankId) {
  // An id of spaces passes as YAML text but is refused here, with kind Format. The message has no
  // position, unlike the one for an absent id, which comes from the parse below and carries its
  // line and column.
  auto blank = project::parse_project_file("id: '   '\n");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().kind(), CoreError::Kind::Format);
  EXPECT_EQ(blank.error().message(), "cannot parse zazuv.yaml: missing `id`");
  auto missing = project::parse_project_file("title: x\n");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "cannot parse zazuv.yaml: missing field `id` at line 1 column 1");
  auto bad = project::parse_project_file("id: a\n  b: c\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("cannot parse zazuv.yaml: ")) << bad.error().message();
  auto ok = project::parse_project_file("id: k3m9xq2a\ntitle: T\n");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->title, "T");
}

TEST(ProjectConfigTest, UnknownContentSurvivesARewrite) {
  // Apart from `id`, these keys are unknown to the config, so all six land in `extra` and have to
  // survive writing. `huge` is 2^64 - 1, which a signed 64-bit integer can't hold and a double
  // would round. `logline` contains a colon followed by a space and needs quotes, and `weird`
  // holds a real tab and line break once read.
  const char* text =
      "id: a\n"
      "plot: {structure: three-act, columns: [{id: c1, beats: [b1, b2]}]}\n"
      "compile:\n  presets:\n    - name: \"Print: 6x9\"\n      trim: {w: 6, h: 9.0}\n"
      "logline: 'A line: with a colon'\n"
      "plotlines: [{id: main, color: seiji}, side]\n"
      "huge: 18446744073709551615\n"
      "weird: \"tab\\tand\\nbreak\"\n";
  const ProjectConfig c = read_ok(text).config;
  EXPECT_EQ(c.extra.size(), 6u);
  expect_round_trip(c);
}

}  // namespace
}  // namespace zazuv::format
