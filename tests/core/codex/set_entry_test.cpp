/*
 * Tests changing a codex entry through a patch, which rewrites keys in its front matter and moves
 * the file when the kind changes. A field left unset in the patch leaves its key alone, while a
 * value equal to the default, a null or a blank text removes it. The tests compare whole file
 * texts, because lines the patch does not concern must stay as they are. The last test makes disk
 * operations fail halfway and checks that the list still agrees with the files.
 */
#include "core/codex/set_entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/codex/mention_index.hpp"
#include "core/project/binder/binder_trash.hpp"
#include "core/codex/create_entry.hpp"
#include "core/project/doc_fixture.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace zazuv::codex {
namespace {

// The YAML comment and the key `mine` mean nothing to the codex, so they show whether a rewrite
// keeps foreign lines.
constexpr std::string_view kAnnaText =
    "---\nid: anna0001\ntitle: Anna\n# the pilot\nkind: character\nmine: kept\n---\nBody.\n";

class SetEntryTest : public testing::DocProject {
 protected:
  void SetUp() override {
    // This second Anna already holds the name the first would take when moved to places.
    open_with({{"codex/characters/Anna.md", kAnnaText},
               {"codex/places/Anna.md", "---\nid: annaplac\ntitle: Anna\n---\n"}});
    install_mention_index(store());
  }
  Result<CodexEntry> set(const CodexPatch& p) { return set_entry(*handle, "anna0001", p); }
};

TEST_F(SetEntryTest, KeysChangeOnTheirOwnLines) {
  CodexPatch same;
  // A true link and an empty alias list are what missing keys already mean, so nothing is written
  // and the text stays identical.
  same.link = true;
  same.aliases = std::vector<Alias>{};
  ASSERT_TRUE(set(same));
  EXPECT_EQ(file("codex/characters/Anna.md"), kAnnaText);

  CodexPatch p;
  p.tint = json::Tristate<Ink>::of(Ink::fuji);
  p.link = false;
  p.aliases = std::vector<Alias>{{" Annie ", AliasCase::sensitive, false}};
  p.summary = json::Tristate<std::string>::of("  A pilot\n who   never sleeps ");
  auto done = set(p);
  ASSERT_TRUE(done) << done.error().message();
  // New keys go in after `kind` and ahead of the foreign key, in a fixed order that is not the
  // order of assignment above. The alias is trimmed, and the line break and runs of spaces in the
  // summary become single spaces.
  EXPECT_EQ(file("codex/characters/Anna.md"),
            "---\nid: anna0001\ntitle: Anna\n# the pilot\nkind: character\n"
            "aliases: [{ text: Annie, case: sensitive }]\nsummary: A pilot who never sleeps\ntint: fuji\n"
            "link: false\nmine: kept\n---\nBody.\n");
  EXPECT_EQ(done->tint, Ink::fuji);
  EXPECT_FALSE(done->link);

  // Three ways to remove a key: the default value, a null and a blank text. The aliases are not in
  // this patch, so their line stays.
  CodexPatch back;
  back.link = true;
  back.tint = json::Tristate<Ink>::null_value();
  back.summary = json::Tristate<std::string>::of("   ");
  ASSERT_TRUE(set(back));
  EXPECT_EQ(file("codex/characters/Anna.md"),
            "---\nid: anna0001\ntitle: Anna\n# the pilot\nkind: character\n"
            "aliases: [{ text: Annie, case: sensitive }]\nmine: kept\n---\nBody.\n");
}

TEST_F(SetEntryTest, MovingToAnotherKindTakesAFreeName) {
  CodexPatch p;
  p.kind = CodexKind::place;
  auto moved = set(p);
  ASSERT_TRUE(moved) << moved.error().message();
  // Anna.md is taken in places, so the file gets the suffix -2; the title inside stays Anna.
  EXPECT_EQ(moved->path, "codex/places/Anna-2.md");
  EXPECT_EQ(moved->kind, CodexKind::place);
  EXPECT_FALSE(std::filesystem::exists(root() / "codex/characters/Anna.md"));
  EXPECT_EQ(file("codex/places/Anna-2.md"),
            "---\nid: anna0001\ntitle: Anna\n# the pilot\nkind: place\nmine: kept\n---\nBody.\n");
}

TEST_F(SetEntryTest, Refusals) {
  CodexPatch orphan;
  orphan.custom_kind = "ships";
  EXPECT_EQ(set(orphan).error().text(), "kind_unknown: `custom_kind` without `kind`");
  CodexPatch blank;
  // One blank alias refuses the whole patch, even with a good one beside it.
  blank.aliases = std::vector<Alias>{{"x", AliasCase::auto_, false}, {" ", AliasCase::auto_, false}};
  EXPECT_EQ(set(blank).error().text(), "an alias is blank");
  CodexPatch portrait;
  portrait.portrait = json::Tristate<std::string>::of("notes/a.txt");
  EXPECT_EQ(set(portrait).error().text(), "portrait must be an image inside _assets/");
  CodexPatch focus;
  focus.portrait_focus = json::Tristate<std::array<float, 2>>::of({std::numeric_limits<float>::infinity(), 0});
  EXPECT_EQ(set(focus).error().text(), "portrait_focus must be finite coordinates");
  // None of the four refused patches has touched the file.
  EXPECT_EQ(file("codex/characters/Anna.md"), kAnnaText);
  EXPECT_EQ(set_entry(*handle, "nobody", {}).error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(set_entry(*handle, store().index.root, {}).error().text(), store().index.root + " is not a Codex entry");
  // A trashed entry gives the same answer as a document that is no entry, not the NotFound of an
  // unknown id.
  ASSERT_TRUE(trash::trash_node(*handle, "anna0001"));
  EXPECT_EQ(set(CodexPatch{}).error().text(), "anna0001 is not a Codex entry");
}

// The entries as the codex list shows them, and as reading the whole
// project again gives them.
std::pair<std::vector<CodexEntry>, std::vector<CodexEntry>> listed_and_reread(ProjectHandle& handle) {
  // Taken before the rescan, so it shows what the running index holds and not what a fresh reading
  // would give.
  std::vector<CodexEntry> listed = list_entries(handle);
  {
    // The guard lives only in this block, so the store is no longer held by it when the entries
    // are listed again.
    StoreGuard guard = project::lock_store(handle);
    EXPECT_TRUE(project::rescan(*guard));
    install_mention_index(*guard);
  }
  return {std::move(listed), list_entries(handle)};
}

// A change of kind whose move fails after the file was rewritten (the move
// itself, the new folder's listing), or whose write fails once the new text
// is in place (the folder's flush): the list shows what the file now holds
// at its old place, not the values from before.
TEST_F(SetEntryTest, AFailureAfterTheRewriteLeavesTheListTrue) {
  struct Case {
    const char* name;
    testing::FaultOp op;
    std::string needle;
    int skip;
  };
  for (const Case& c : {Case{"move", testing::FaultOp::RenameNoreplace, "codex/characters/Anna.md", 0},
                        Case{"listing", testing::FaultOp::ListDir, "codex/places", 0},
                        Case{"flush", testing::FaultOp::SyncDir, "codex/characters", 0}}) {
    SCOPED_TRACE(c.name);
    // Each case opens the project again with the original text, since the case before has
    // rewritten the file.
    open_with({{"codex/characters/Anna.md", kAnnaText}});
    install_mention_index(store());
    CodexPatch p;
    p.kind = CodexKind::place;
    p.tint = json::Tristate<Ink>::of(Ink::fuji);
    fa->fail_matching(c.op, c.needle, IoError::from_errno(EIO), c.skip);
    ASSERT_FALSE(set(p));
    // Lifted before the project is read again, as the rescan must be able to list the folders that
    // the fault was set on.
    fa->clear(c.op);
    // The patch is refused as a whole, yet its new text is already in the file, with `kind: place`
    // in a file still under characters.
    EXPECT_EQ(file("codex/characters/Anna.md"),
              "---\nid: anna0001\ntitle: Anna\n# the pilot\nkind: place\ntint: fuji\nmine: kept\n---\nBody.\n");
    const auto [listed, reread] = listed_and_reread(*handle);
    EXPECT_EQ(listed, reread);
    auto anna = std::find_if(listed.begin(), listed.end(), [](const CodexEntry& e) { return e.id == "anna0001"; });
    // Must stop the test here, because the iterator is dereferenced next.
    ASSERT_NE(anna, listed.end());
    EXPECT_EQ(anna->tint, Ink::fuji);
    EXPECT_EQ(anna->path, "codex/characters/Anna.md");
  }
}

}  // namespace
}  // namespace zazuv::codex
