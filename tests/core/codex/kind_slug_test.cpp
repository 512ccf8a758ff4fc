/*
 * Covers the rules for naming a custom kind and what happens to its templates when the kind goes
 * away. new_kind_slug derives a folder-friendly id from a name, and check_new_kind_name cleans or
 * refuses the name itself. move_kind_templates then rewrites the front matter of templates bound
 * to a kind, which the last tests compare byte for byte.
 */
#include "core/project/kinds/kind_slug.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/project/doc_fixture.hpp"

namespace zazuv::kinds {
namespace {

// A slug has at most 40 characters. A long name is cut at a word end: the northern sea example
// stops at 34, since `-traders` would make 42. A number has to fit as well, so forty b's lose two
// letters to make room for `-2`. Names that leave no usable letters fall back to `kind`, and
// Character gets a number even with nothing taken.
TEST(KindSlug, MadeFromTheNameAndKeptFree) {
  const std::vector<std::string> none;
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string slug;
  } cases[] = {
      {"Ünïcode Guild", none, "unicode-guild"},
      {"Café & Co.", none, "cafe-co"},
      {"!!! ???", none, "kind"},
      {"Гильдия", none, "kind"},
      {"Character", none, "character-2"},
      {"Kind", {"kind"}, "kind-2"},
      {"Ships", {"SHIPS", "ships-2"}, "ships-3"},
      {std::string(60, 'a'), none, std::string(40, 'a')},
      {"the long guild of the northern sea traders and friends", none, "the-long-guild-of-the-northern-sea"},
      {std::string(40, 'b'), {std::string(40, 'b')}, std::string(38, 'b') + "-2"},
      {"ＡＢＣ ①", none, "abc-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(new_kind_slug(c.name, c.taken), c.slug) << c.name;
  // lpt9 is a reserved device name on Windows, so it could not serve as a folder there.
  EXPECT_FALSE(is_slug_free({}, "lpt9"));
  // Case is ignored, because two folders differing only in case collide on some file systems.
  EXPECT_FALSE(is_slug_free({"Ships"}, "ships"));
  EXPECT_TRUE(is_slug_free({"ships"}, "boats"));
}

TEST(KindName, RefusalsInTheirOrder) {
  const std::vector<CodexKindDef> others{{"ships", "Ships", Ink::ai, true}};
  struct Case {
    std::string name;
    std::optional<std::string> cleaned;
    std::string_view code;
  } cases[] = {
      {"\u200B\t\u200B", std::nullopt, "kind_name_blank"},
      {"  Sea   folk ", "Sea folk", ""},
      {std::string(41, 'x'), std::nullopt, "kind_name_long"},
      {std::string(40, 'x'), std::string(40, 'x'), ""},
      {"TOKOH", std::nullopt, "kind_name_taken"},
      {"Places", std::nullopt, "kind_name_taken"},
      {"sHIPS", std::nullopt, "kind_name_taken"},
  };
  for (const Case& c : cases) {
    auto r = check_new_kind_name(c.name, others);
    if (c.cleaned) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(*r, *c.cleaned);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(refusal_code(r.error()), c.code);
    }
  }
}

class MoveTemplatesTest : public testing::DocProject {
 protected:
  void SetUp() override {
    open_with({{"templates/ship.md", "---\r\ntitle: Ship\r\ntemplate_for: custom\r\ntemplate_kind: ships\r\n---\r\nHull\r\n"},
               {"templates/boat.md", "---\ntitle: Boat\ntemplate_for: custom\ntemplate_kind: boats\n---\nOar\n"},
               {"templates/notes.txt", "template_kind: ships\n"}});
  }
};

TEST_F(MoveTemplatesTest, TemplatesFollowTheEntriesAndKeepTheirLineEndings) {
  // A built-in destination needs no template_kind, so that line is removed and template_for names
  // the kind directly.
  ASSERT_TRUE(move_kind_templates(store(), "ships", Kind{CodexKind::place, {}}));
  EXPECT_EQ(file("templates/ship.md"), "---\r\ntitle: Ship\r\ntemplate_for: place\r\n---\r\nHull\r\n");
  EXPECT_EQ(file("templates/boat.md"), "---\ntitle: Boat\ntemplate_for: custom\ntemplate_kind: boats\n---\nOar\n");
  EXPECT_EQ(file("templates/notes.txt"), "template_kind: ships\n");

  // The calls build on each other: boat.md goes from boats to vessels, and the next call finds it
  // under vessels. With no destination it becomes a scene template.
  ASSERT_TRUE(move_kind_templates(store(), "boats", Kind{std::nullopt, "vessels"}));
  EXPECT_EQ(file("templates/boat.md"), "---\ntitle: Boat\ntemplate_for: custom\ntemplate_kind: vessels\n---\nOar\n");
  ASSERT_TRUE(move_kind_templates(store(), "vessels", std::nullopt));
  EXPECT_EQ(file("templates/boat.md"), "---\ntitle: Boat\ntemplate_for: scene\n---\nOar\n");
}

TEST_F(MoveTemplatesTest, NoTemplatesFolderIsNothingToDo) {
  std::filesystem::remove_all(root() / "templates");
  // A missing folder counts as success and is not created.
  EXPECT_TRUE(move_kind_templates(store(), "ships", std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(root() / "templates"));
}

}  // namespace
}  // namespace zazuv::kinds
