/*
 * Checks the template rules that need no project on disk: the built-in sheets, placeholders,
 * headings, parsing, paths, sorting and the JSON form. A text is parsed into a Template, and
 * info_of reduces that to the TemplateInfo that is listed and written as JSON. Parsing is lenient
 * about an unusable target, which becomes scene, but refuses broken YAML and a body that is not
 * valid UTF-8.
 */
#include "core/project/templates/template.hpp"

#include <gtest/gtest.h>

#include "base/json/record.hpp"

namespace zazuv {
namespace {

using templates::TemplateFor;
using Texts = std::vector<std::string>;

TEST(Template, BuiltinSheetsHaveTheirTitlesFieldsHeadingsAndLengths) {
  struct Case {
    CodexKind kind;
    std::string lang;
    std::string title;
    Texts fields;
    Texts headings;
    std::size_t length;
  };
  // The last number is the size in bytes of the whole sheet. For the English item sheet, 76 bytes
  // of front matter and 66 of headings and blank lines make 142.
  const Case cases[] = {
      {CodexKind::character, "en", "Character sheet", {"age", "occupation", "origin", "role"},
       {"Appearance", "Personality", "Background", "Relationships", "Notes"}, 185},
      {CodexKind::character, "id", "Lembar tokoh", {"age", "occupation", "origin", "role"},
       {"Penampilan", "Kepribadian", "Latar belakang", "Hubungan", "Catatan"}, 183},
      {CodexKind::place, "en", "Location sheet", {"era", "region", "setting"},
       {"Description", "Sights and sounds", "History", "Who is here", "Notes"}, 168},
      {CodexKind::place, "id", "Lembar tempat", {"era", "region", "setting"},
       {"Deskripsi", "Suasana", "Sejarah", "Siapa di sini", "Catatan"}, 159},
      {CodexKind::item, "en", "Item sheet", {"origin", "owner"},
       {"Description", "Where it came from", "What it means", "Notes"}, 142},
      {CodexKind::item, "id", "Lembar benda", {"origin", "owner"},
       {"Deskripsi", "Asal-usul", "Maknanya", "Catatan"}, 130},
      {CodexKind::lore, "en", "Lore sheet", {"category", "applies_to"},
       {"The fact", "Where it shows", "Exceptions", "Notes"}, 139},
      {CodexKind::lore, "id", "Lembar pakem", {"category", "applies_to"},
       {"Faktanya", "Di mana terlihat", "Pengecualian", "Catatan"}, 147},
  };
  for (const Case& c : cases) {
    const std::string word(codex::kind_word(c.kind));
    SCOPED_TRACE(word + " " + c.lang);
    // The size catches a changed blank line or quote that the titles, fields and headings compared
    // below would not show.
    EXPECT_EQ(templates::builtin_template(c.lang, c.kind).size(), c.length);
    const templates::Template t = templates::builtin_info(c.lang, c.kind);
    EXPECT_EQ(t.id, "builtin:" + word);
    EXPECT_TRUE(t.builtin);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(templates::target_word(t.target), word);
    EXPECT_EQ(t.fields, c.fields);
    EXPECT_EQ(t.headings, c.headings);
  }
  EXPECT_EQ(templates::builtin_template("en", CodexKind::item),
            "---\ntitle: Item sheet\ntemplate_for: item\nmeta:\n  origin: \"\"\n  owner: \"\"\n---\n"
            "## Description\n\n## Where it came from\n\n## What it means\n\n## Notes\n");
}

TEST(Template, IndonesianOnlyForExactlyId) {
  // Every other code gets the English sheet, even "ID" and "id-ID": the comparison is exact and
  // looks at neither case nor region.
  for (std::string_view lang : {"en", "ms", "ID", "id-ID", ""}) {
    EXPECT_EQ(templates::builtin_info(lang, CodexKind::lore).title, "Lore sheet") << lang;
  }
  EXPECT_EQ(templates::builtin_info("id", CodexKind::lore).title, "Lembar pakem");
}

TEST(Template, PlaceholdersAreFilledInOnePass) {
  // The title put in contains "{{date}}" itself, and that must come out unchanged; a second pass
  // would turn it into 2026-01-02. In "{{{{title}}" the first pair of braces opens no known
  // placeholder, so it is kept and the scan goes on to the second pair. Unknown and unclosed
  // placeholders stay as written.
  const std::pair<std::string, std::string> cases[] = {
      {"{{title}} on {{date}}, {{other}}", "T{{date}} on 2026-01-02, {{other}}"},
      {"{{{{title}}", "{{T{{date}}"},
      {"{{title", "{{title"},
      {"{{", "{{"},
      {"a}}{{date}}}", "a}}2026-01-02}"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(templates::fill_placeholders(in, "T{{date}}", "2026-01-02"), out) << in;
  }
}

TEST(Template, HeadingsSkipFencesAndNonHeadings) {
  // "#word" has no blank after the mark, seven marks are one too many, and "#" and "## #" have no
  // text. A fence ends only with its own kind of mark, so the "~~~" inside the backtick fence does
  // not close it and "# still fenced" stays hidden. The closing marks after "Two" are dropped; a
  // tab, a CR and a missing last line feed do no harm.
  const std::string body =
      "# One\n#word\n  ## Two ##\n####### seven\n#\n## #\n"
      "```\n# fenced\n~~~\n# still fenced\n```\n"
      "~~~ text\n# tilde fenced\n~~~\n"
      "###\tThree\r\n###### Six";
  EXPECT_EQ(templates::headings(body), (Texts{"One", "Two", "Three", "Six"}));
}

TEST(Template, ParsingReadsTargetTitleFieldsAndKeys) {
  struct Case {
    std::string front;
    TemplateFor target;
    std::optional<std::string> custom_kind;
  };
  // The word must match exactly, so "Character" falls back to scene. Custom needs a usable
  // template_kind; without one, or with "Bad Slug", it becomes scene too. A template_kind beside
  // any other target is ignored.
  const Case cases[] = {
      {"template_for: character", TemplateFor::character, std::nullopt},
      {"template_for: lore", TemplateFor::lore, std::nullopt},
      {"template_for: scene", TemplateFor::scene, std::nullopt},
      {"template_for: Character", TemplateFor::scene, std::nullopt},
      {"mood: grim", TemplateFor::scene, std::nullopt},
      {"template_for: custom", TemplateFor::scene, std::nullopt},
      {"template_for: custom\ntemplate_kind: Bad Slug", TemplateFor::scene, std::nullopt},
      {"template_for: custom\ntemplate_kind: spells", TemplateFor::custom, "spells"},
      {"template_for: item\ntemplate_kind: spells", TemplateFor::item, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.front);
    auto t = templates::parse_template("templates/x.md", false, "x", "---\n" + c.front + "\n---\nbody\n");
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->target, c.target);
    EXPECT_EQ(t->custom_kind, c.custom_kind);
  }

  auto t = templates::parse_template("templates/villain.md", false, "villain",
                                     "---\n# note\ntitle: ''\n\"quoted\": 1\nmeta:\n  zeta: ''\n  alpha: ''\n"
                                     "tags:\n- a\n---\n# Head\nbody\n");
  ASSERT_TRUE(t) << t.error();
  // The title in the file is empty, so the third argument of parse_template is used in its place.
  EXPECT_EQ(t->title, "villain");
  EXPECT_FALSE(t->builtin);
  // Fields keep the order in which they are written; sorted, alpha would come first.
  EXPECT_EQ(t->fields, (Texts{"zeta", "alpha"}));
  // Only keys of the outermost level count, without their quotes. The comment line and the keys
  // inside meta are not among them.
  EXPECT_EQ(t->top_keys, (Texts{"title", "quoted", "meta", "tags"}));
  EXPECT_EQ(t->headings, Texts{"Head"});
  EXPECT_EQ(t->body, "# Head\nbody\n");

  auto bad_yaml = templates::parse_template("templates/b.md", false, "b", "---\ntitle: [\n---\nbody\n");
  EXPECT_FALSE(bad_yaml);
  // The byte 0xFF never occurs in valid UTF-8. The front matter is fine here, so the error has to
  // come from the body.
  auto bad_body = templates::parse_template("templates/b.md", false, "b", "---\ntitle: B\n---\nbo\xff\n");
  ASSERT_FALSE(bad_body);
  EXPECT_EQ(bad_body.error(), "body is not valid UTF-8");
}

TEST(Template, TemplatePaths) {
  for (std::string_view p : {"templates/a.md", "templates/a b.MD.md"}) EXPECT_TRUE(templates::is_template_path(p)) << p;
  // A template lies directly in the folder, is not hidden and ends in ".md". The backslash is
  // refused because it separates folders on Windows, and "templatesa.md" lacks the slash after the
  // folder name.
  for (std::string_view p : {"templates/.a.md", "templates/sub/a.md", "templates/a\\b.md", "templates/a.txt",
                             "other/a.md", "templates/", "templatesa.md"}) {
    EXPECT_FALSE(templates::is_template_path(p)) << p;
  }
}

TEST(Template, SortingGoesByTargetThenTitle) {
  auto make = [](std::string id, std::string title, TemplateFor target) {
    templates::Template t;
    t.id = std::move(id);
    t.title = std::move(title);
    t.target = target;
    return t;
  };
  // The targets are mixed on purpose, and b2 stands before b1. Titles are compared without regard
  // to case: "Zed" comes after "beta", although a capital Z has the smaller byte value. Equal
  // titles fall back to the id, which puts B.md before b1.md and b1.md before b2.md.
  std::vector<templates::Template> list = {
      make("templates/c.md", "beta", TemplateFor::custom), make("templates/l.md", "Alpha", TemplateFor::lore),
      make("templates/b2.md", "beta", TemplateFor::scene), make("templates/b1.md", "beta", TemplateFor::scene),
      make("templates/B.md", "Beta", TemplateFor::scene),  make("templates/a.md", "alpha", TemplateFor::character),
      make("templates/z.md", "Zed", TemplateFor::scene),
  };
  templates::sort_templates(list);
  Texts ids;
  for (const auto& t : list) ids.push_back(t.id);
  EXPECT_EQ(ids, (Texts{"templates/B.md", "templates/b1.md", "templates/b2.md", "templates/z.md", "templates/a.md",
                        "templates/l.md", "templates/c.md"}));
}

TEST(Template, InfoIsWrittenInOrderWithoutAMissingCustomKind) {
  // The target is written under the key "for", and the members follow in a fixed order that the
  // exact comparison pins down.
  templates::TemplateInfo info{"templates/s.md", "Spell", "custom", "spells", false, {"cost"}, {"Effect"}};
  EXPECT_EQ(json::to_json(info), R"({"id":"templates/s.md","title":"Spell","for":"custom","custom_kind":"spells",)"
                                 R"("builtin":false,"fields":["cost"],"headings":["Effect"]})");
  // A built-in sheet for an item has no custom kind, and the key must then be absent rather than
  // null.
  info = templates::info_of(templates::builtin_info("en", CodexKind::item));
  EXPECT_EQ(json::to_json(info), R"({"id":"builtin:item","title":"Item sheet","for":"item","builtin":true,)"
                                 R"("fields":["origin","owner"],)"
                                 R"("headings":["Description","Where it came from","What it means","Notes"]})");
}

}  // namespace
}  // namespace zazuv
