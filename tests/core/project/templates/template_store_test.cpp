/*
 * Checks where the list of templates comes from and how a single template is found by its id.
 * Without a templates folder the built-in sheets are listed under "builtin:" ids in the project's
 * language; once the folder exists, the list is made from its files alone. Seeding leads from the
 * first state to the second by writing the sheets as files. Faults injected through the project's
 * file access keep a failing disk apart from a template that is missing or malformed.
 */
#include "core/project/templates/template_store.hpp"

#include <gtest/gtest.h>

#include "core/project/binder_fixture.hpp"

namespace zazuv {
namespace {

using testing::BinderProject;
using testing::FaultOp;
using Texts = std::vector<std::string>;

// Keeps the order of the list, so comparing ids also checks the sorting.
Texts ids_of(const std::vector<templates::TemplateInfo>& list) {
  Texts ids;
  for (const auto& t : list) ids.push_back(t.id);
  return ids;
}

TEST(TemplateStore, WithoutAFolderTheBuiltinSheetsAreListedInTheProjectLanguage) {
  BinderProject p;
  ASSERT_FALSE(p.exists("templates"));
  auto list = templates::list_locked(p.handle());
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(ids_of(*list), (Texts{"builtin:character", "builtin:place", "builtin:item", "builtin:lore"}));
  for (const auto& t : *list) {
    EXPECT_TRUE(t.builtin);
    EXPECT_EQ("builtin:" + t.target, t.id);
    EXPECT_FALSE(t.custom_kind);
  }
  EXPECT_EQ((*list)[0].title, "Character sheet");
  EXPECT_EQ((*list)[3].fields, (Texts{"category", "applies_to"}));
  EXPECT_EQ((*list)[1].headings, (Texts{"Description", "Sights and sounds", "History", "Who is here", "Notes"}));

  // The language is looked up at each listing: changing the config in memory is enough, with no
  // reopening.
  p.store().config.lang = "id";
  list = templates::list_templates(p.store());
  ASSERT_TRUE(list);
  Texts titles;
  for (const auto& t : *list) titles.push_back(t.title);
  EXPECT_EQ(titles, (Texts{"Lembar tokoh", "Lembar tempat", "Lembar benda", "Lembar pakem"}));
}

TEST(TemplateStore, SeedingWritesTheFourSheetsOnceInTheProjectLanguage) {
  BinderProject p;
  p.store().config.lang = "id";
  ASSERT_TRUE(templates::seed_builtin_templates(p.store()));
  for (CodexKind k : kinds::kBuiltinKinds) {
    const std::string word(codex::kind_word(k));
    // A seeded file holds the built-in text byte for byte, in the language set above.
    EXPECT_EQ(p.read("templates/" + word + ".md"), templates::builtin_template("id", k)) << word;
  }
  // An existing folder is the writer's: nothing is put back or overwritten.
  p.put("templates/character.md", "---\ntitle: Mine\ntemplate_for: character\n---\n");
  std::filesystem::remove(p.root() / "templates/lore.md");
  // The second call succeeds although one sheet is missing. A sheet the writer deleted must not
  // come back, and an edited one must keep its text.
  ASSERT_TRUE(templates::seed_builtin_templates(p.store()));
  EXPECT_EQ(p.read("templates/character.md"), "---\ntitle: Mine\ntemplate_for: character\n---\n");
  EXPECT_FALSE(p.exists("templates/lore.md"));
}

TEST(TemplateStore, SeedingRefusesAFileInThePlaceOfTheFolderAndStopsAtAFailingWrite) {
  BinderProject p;
  p.put("templates", "not a folder");
  // A plain file already has the name of the folder. Seeding has to fail and leave that file's
  // content alone.
  EXPECT_FALSE(templates::seed_builtin_templates(p.store()));
  EXPECT_EQ(p.read("templates"), "not a folder");

  BinderProject q;
  // Only the first write fails. The folder is made before it and stays behind, but place.md must
  // be absent: had seeding gone on to the next sheet after the error, that file would exist.
  q.fa->fail_times(FaultOp::WriteFresh, 1, IoError::other("disk full"));
  auto seeded = templates::seed_builtin_templates(q.store());
  ASSERT_FALSE(seeded);
  EXPECT_EQ(seeded.error().kind(), CoreError::Kind::Io);
  EXPECT_TRUE(q.exists("templates"));
  EXPECT_FALSE(q.exists("templates/place.md"));
}

TEST(TemplateStore, OnceTheFolderExistsOnlyItsTemplatesAreListedSorted) {
  BinderProject p;
  ASSERT_TRUE(templates::seed_builtin_templates(p.store()));
  p.put("templates/character.md", "---\ntitle: Villain\ntemplate_for: character\nmeta:\n  motive: ''\n---\n## Want\n");
  // This file has no title, so its name without the ending is used. Its template_kind is not
  // usable, so the target falls back from custom to scene.
  p.put("templates/scene.md", "---\ntemplate_for: custom\ntemplate_kind: NO\n---\n# Beat\n");
  p.put("templates/spell.md", "---\ntitle: Spell\ntemplate_for: custom\ntemplate_kind: spells\n---\n");
  // Of the six files from here on, none may be listed except what was seeded or written above: a
  // broken front matter, a hidden name, another ending, a temporary name and a subfolder each keep
  // a file out.
  p.put("templates/broken.md", "---\ntitle: [\n---\n");
  p.put("templates/.hidden.md", "---\ntitle: Hidden\n---\n");
  p.put("templates/notes.txt", "plain");
  p.put("templates/half.md.zazuv-tmp", "---\ntitle: Half\n---\n");
  p.put("templates/sub/deep.md", "---\ntitle: Deep\n---\n");
  std::vector<templates::TemplateInfo> list;
  const std::string err = testing::capture_stderr([&] {
    auto listed = templates::list_templates(p.store());
    // ASSERT leaves only the lambda, not the test. After a failure the list would stay empty and
    // the comparison of ids below would fail as well.
    ASSERT_TRUE(listed) << listed.error().message();
    list = std::move(*listed);
  });
  EXPECT_NE(err.find("templates/broken.md: not a readable template, left out"), std::string::npos) << err;
  // The order goes by target, not by file name: scene first, then the four codex kinds, then
  // custom.
  EXPECT_EQ(ids_of(list), (Texts{"templates/scene.md", "templates/character.md", "templates/place.md",
                                 "templates/item.md", "templates/lore.md", "templates/spell.md"}));
  EXPECT_EQ(list[0].title, "scene");
  EXPECT_EQ(list[0].target, "scene");
  EXPECT_EQ(list[0].headings, Texts{"Beat"});
  EXPECT_EQ(list[1].title, "Villain");
  EXPECT_FALSE(list[1].builtin);
  EXPECT_EQ(list[1].fields, Texts{"motive"});
  EXPECT_EQ(list[5].target, "custom");
  EXPECT_EQ(list[5].custom_kind, "spells");

  // A file that cannot be read at all fails the whole listing, unlike broken.md, which is only
  // left out. Otherwise a disk error would look like a template that had vanished.
  p.fa->fail_times(FaultOp::ReadRegular, 1, IoError::other("device gone"));
  EXPECT_FALSE(templates::list_templates(p.store()));
}

TEST(TemplateStore, ResolvingFindsBuiltinsAndFilesAndRefusesTheRest) {
  BinderProject p;
  p.store().config.lang = "id";
  p.put("templates/character.md", "---\ntitle: Villain\ntemplate_for: character\n---\n## Want\n");
  p.put("templates/broken.md", "---\ntitle: [\n---\n");

  // The project has its own character.md, yet the "builtin:" id still leads to the built-in sheet,
  // so the two kinds of id never stand in for each other.
  auto builtin = templates::resolve_template(p.store(), "builtin:character");
  ASSERT_TRUE(builtin) << builtin.error().message();
  EXPECT_EQ(builtin->title, "Lembar tokoh");
  EXPECT_TRUE(builtin->builtin);
  // The 14 bytes are "## " (3), the word (10) and the line feed (1). The body therefore starts
  // right after the front matter.
  EXPECT_EQ(builtin->body.substr(0, 14), "## Penampilan\n");

  auto file = templates::resolve_template(p.store(), "templates/character.md");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->title, "Villain");
  EXPECT_FALSE(file->builtin);
  EXPECT_EQ(file->body, "## Want\n");

  // The word after "builtin:" must match exactly, and a path must name a file directly in
  // templates/, so climbing out to zazuv.yaml is refused. A malformed file is reported like a
  // missing one, with the id as it was asked for.
  for (std::string_view id : {"builtin:custom", "builtin:Character", "builtin:", "templates/missing.md",
                              "templates/broken.md", "templates/../zazuv.yaml", "manuscript/x.md", ""}) {
    auto r = templates::resolve_template(p.store(), id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::NotFound) << id;
    EXPECT_EQ(r.error().text(), "template " + std::string(id));
  }

  p.fa->fail_times(FaultOp::ReadRegular, 1, IoError::other("device gone"));
  auto failed = templates::resolve_template(p.store(), "templates/character.md");
  ASSERT_FALSE(failed);
  // An I/O error must not be reported as NotFound, or the caller would take an existing template
  // for a deleted one.
  EXPECT_NE(failed.error().kind(), CoreError::Kind::NotFound);
}

}  // namespace
}  // namespace zazuv
