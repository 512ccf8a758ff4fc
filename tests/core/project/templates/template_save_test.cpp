/*
 * Checks how a document of the project becomes a template file under templates/. A test puts exact
 * bytes on disk, rescans so that the project sees them, and calls save_template, which answers the
 * new list of templates or an error. The written file is compared byte for byte, because the keys
 * tied to one document must go while the rest, line endings included, stays as the writer left it.
 */
#include "core/project/templates/template_save.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/project/binder/binder_create.hpp"
#include "core/project/binder_fixture.hpp"
#include "core/project/frontmatter/front_parse.hpp"

namespace zazuv {
namespace {

using testing::BinderProject;
using Texts = std::vector<std::string>;

// A failure is recorded with EXPECT and answered with an empty id, since ASSERT can only be used
// in functions that return void.
std::string new_doc(BinderProject& p, std::string_view title) {
  auto made = binder::create_node_op(p.handle(), p.manuscript(), NodeKind::doc, title, std::nullopt, std::nullopt,
                                     std::nullopt);
  EXPECT_TRUE(made) << made.error().message();
  return made ? made->id : std::string{};
}

TEST(TemplateSave, ASceneArrivesWithTheBuiltinFilesAndIsListedFirst) {
  BinderProject p;
  const std::string id = new_doc(p, "Storm");
  p.put("manuscript/Storm.md", "---\nid: " + id + "\ntitle: Storm\nstatus: draft\n---\n# Opening\n\nRain.\n");
  p.rescan();
  auto list = templates::save_template(p.handle(), id, "  Storm: night  ");
  ASSERT_TRUE(list) << list.error().message();
  // The project had no templates folder, so the first save also writes the four built-in sheets.
  // With the saved scene that makes the five entries counted below.
  for (std::string_view f : {"character", "place", "item", "lore"}) {
    EXPECT_TRUE(p.exists("templates/" + std::string(f) + ".md")) << f;
  }
  // The title is trimmed, and the colon is left out of the file name but kept in the front matter.
  // There it needs quotes, as a plain YAML value cannot contain a colon followed by a blank.
  const std::string text = p.read("templates/Storm night.md");
  EXPECT_EQ(text, "---\ntitle: 'Storm: night'\ntemplate_for: scene\nstatus: draft\n---\n# Opening\n\nRain.\n");
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ((*list)[0].id, "templates/Storm night.md");
  EXPECT_EQ((*list)[0].title, "Storm: night");
  EXPECT_EQ((*list)[0].target, "scene");
  EXPECT_EQ((*list)[0].headings, Texts{"Opening"});
  EXPECT_FALSE((*list)[0].builtin);

  auto again = templates::save_template(p.handle(), id, "storm: NIGHT");
  ASSERT_TRUE(again) << again.error().message();
  // "storm NIGHT.md" differs from the existing "Storm night.md" only in case, and on a file system
  // that ignores case it would be the same file. The number keeps the first template from being
  // overwritten.
  EXPECT_TRUE(p.exists("templates/storm NIGHT-2.md"));
}

TEST(TemplateSave, ACodexEntryLosesItsIdentityKeysAndKeepsTheRestWithComments) {
  BinderProject p;
  p.put("codex/characters/Ana.md",
        "---\r\nid: ana1\r\n# who she is\r\ntitle: Ana\r\nkind: character\r\naliases:\r\n  - text: An\r\n"
        "name: Ana Putri\r\nfamily:\r\n  father: x\r\nmeta:\r\n  age: '30'  # roughly\r\n  role: hero\r\n"
        "portrait: ''\r\n---\r\nBody\r\n");
  p.rescan();
  auto list = templates::save_template(p.handle(), p.id_at("codex/characters/Ana.md"), "Hero");
  ASSERT_TRUE(list) << list.error().message();
  // The comment above the old title goes together with the identity keys, while the one inside
  // meta stays on its line. The CRLF endings are kept in the front matter and the body.
  EXPECT_EQ(p.read("templates/Hero.md"),
            "---\r\ntitle: Hero\r\ntemplate_for: character\r\nmeta:\r\n  age: '30'  # roughly\r\n  role: hero\r\n"
            "portrait: ''\r\n---\r\nBody\r\n");
  auto hero = std::ranges::find(*list, std::string("templates/Hero.md"), &templates::TemplateInfo::id);
  ASSERT_NE(hero, list->end());
  EXPECT_EQ(hero->target, "character");
  EXPECT_EQ(hero->fields, (Texts{"age", "role"}));
}

TEST(TemplateSave, RefusalsWriteNoTemplate) {
  BinderProject p;
  const std::string id = new_doc(p, "Storm");
  struct Case {
    std::string id;
    std::string title;
    CoreError::Kind kind;
    std::string text;
  };
  // An empty expected text means that only the kind of error is checked.
  const Case cases[] = {
      {id, " \t", CoreError::Kind::Invalid, "the title is empty"},
      {p.manuscript(), "T", CoreError::Kind::Invalid, p.manuscript() + " is a folder"},
      {"nope", "T", CoreError::Kind::NotFound, ""},
  };
  for (const Case& c : cases) {
    auto r = templates::save_template(p.handle(), c.id, c.title);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().kind(), c.kind) << c.id;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
  // Each refusal must come before the built-in sheets are written, so not even the folder may
  // appear.
  EXPECT_FALSE(p.exists("templates"));

  // The id was valid when the document was made, but its file is now gone. This too has to fail
  // before anything is written.
  std::filesystem::remove(p.root() / "manuscript/Storm.md");
  auto missing = templates::save_template(p.handle(), id, "T");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
  EXPECT_FALSE(p.exists("templates"));
}

}  // namespace
}  // namespace zazuv
