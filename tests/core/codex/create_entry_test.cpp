#include "core/codex/create_entry.hpp"

#include <gtest/gtest.h>

#include "core/codex/mention_index.hpp"
#include "core/project/doc_fixture.hpp"

#include <fmt/format.h>

namespace zazuv::codex {
namespace {

class CreateEntryTest : public testing::DocProject {
 protected:
  void SetUp() override {
    open_with({{"manuscript/One.md", "---\nid: scene001\ntitle: One\n---\nAnna met Rob at the pier.\n"}});
    install_mention_index(store());
  }
  Result<CodexCreated> create(CodexKind kind, std::string_view title, std::vector<Alias> aliases = {},
                              std::optional<std::string> template_id = std::nullopt,
                              std::optional<std::string> custom = std::nullopt) {
    return create_entry_op(*handle, kind, std::move(custom), title, std::move(aliases), std::move(template_id));
  }
  bool exists(std::string_view rel) { return std::filesystem::exists(root() / rel); }
};

// Without a templates folder the built-in sheet gives the body and the meta
// keys, and the folder is seeded; the mentions of the new name are counted.
TEST_F(CreateEntryTest, FirstCharacterTakesTheBuiltInSheetAndSeedsTheTemplates) {
  auto made = create(CodexKind::character, "  Anna  ", {{" Annie ", AliasCase::auto_, false}});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(file("codex/characters/Anna.md"),
            "---\nid: " + made->id +
                "\ntitle: Anna\nkind: character\naliases: [Annie]\nmeta:\n  age: ''\n  occupation: ''\n"
                "  origin: ''\n  role: ''\n---\n## Appearance\n\n## Personality\n\n## Background\n\n"
                "## Relationships\n\n## Notes\n");
  for (std::string_view t : {"character", "place", "item", "lore"}) EXPECT_TRUE(exists(fmt::format("templates/{}.md", t)));
  ASSERT_EQ(made->entries.size(), 1u);
  EXPECT_EQ(made->entries[0].id, made->id);
  EXPECT_EQ(made->entries[0].aliases, (std::vector<Alias>{{"Annie", AliasCase::auto_, false}}));
  auto mentions = mentions_of_entry(*handle, made->id);
  ASSERT_TRUE(mentions);
  ASSERT_EQ(mentions->size(), 1u);
  EXPECT_EQ((*mentions)[0].doc, "scene001");
  const auto patterns = list_patterns(*handle);
  EXPECT_TRUE(std::any_of(patterns.begin(), patterns.end(), [](const CodexPattern& p) { return p.text == "Anna"; }));
}

TEST_F(CreateEntryTest, NamesStayUniqueAndTheTemplateArgumentChoosesTheBody) {
  ASSERT_TRUE(create(CodexKind::place, "Harbour", {}, ""));
  auto second = create(CodexKind::place, "harbour", {}, "");
  ASSERT_TRUE(second);
  EXPECT_TRUE(exists("codex/places/Harbour.md"));
  EXPECT_EQ(file("codex/places/harbour-2.md"), "---\nid: " + second->id + "\ntitle: harbour\nkind: place\n---\n");
  // A lore entry where the templates folder has no lore sheet adds one.
  std::filesystem::remove(root() / "templates/lore.md");
  ASSERT_TRUE(create(CodexKind::lore, "Tides: the old law"));
  EXPECT_TRUE(exists("templates/lore.md"));
  EXPECT_TRUE(exists("codex/lore/Tides the old law.md"));
}

TEST_F(CreateEntryTest, RefusalsLeaveTheFolderAsItWas) {
  struct Case {
    CodexKind kind;
    std::string title;
    std::vector<Alias> aliases;
    std::optional<std::string> template_id, custom;
    std::string message;
  };
  const Case cases[] = {
      {CodexKind::character, " \t", {}, {}, {}, "the title is empty"},
      {CodexKind::character, "Anna", {{"  ", AliasCase::auto_, false}}, {}, {}, "an alias is blank"},
      {CodexKind::character, "Anna", {}, "builtin:place", {}, "builtin:place is not a character template"},
      {CodexKind::custom, "Gull", {}, {}, "ships", "kind_unknown: no Codex kind `ships`"},
      {CodexKind::custom, "Gull", {}, {}, {}, "kind_unknown: a custom kind needs its id, a built-in none"},
      {CodexKind::item, "Oar", {}, {}, "ships", "kind_unknown: a custom kind needs its id, a built-in none"},
  };
  for (const Case& c : cases) {
    auto r = create(c.kind, c.title, c.aliases, c.template_id, c.custom);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
  }
  EXPECT_FALSE(exists("codex/characters/Anna.md"));
  EXPECT_FALSE(exists("templates"));
  EXPECT_TRUE(list_entries(*handle).empty());
}

TEST_F(CreateEntryTest, TemplateAliasesJoinWithoutRepeats) {
  testing::put_file(root() / "templates/hero.md",
           "---\ntitle: Hero\ntemplate_for: character\naliases: [Bob, Rob]\ntint: fuji\nstatus: draft\n---\n"
           "# {{title}}\n");
  auto made = create(CodexKind::character, "Bobby", {{"Bob", AliasCase::auto_, false}}, "templates/hero.md");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(file("codex/characters/Bobby.md"),
            "---\nid: " + made->id + "\ntitle: Bobby\nkind: character\naliases: [Bob, Rob]\ntint: fuji\n"
                                     "status: draft\n---\n# Bobby\n");
}

}  // namespace
}  // namespace zazuv::codex
