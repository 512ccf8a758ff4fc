/*
 * Links and unlinks characters in a project on disk, and checks both the front matter that is
 * written and the links that are read back from it. The fixture opens three characters and one
 * place, none with a family, and installs the mention index after each opening. Tests that need
 * existing links write a file with reopen first. Comparing whole files shows that an edit leaves
 * the other lines, comments and body alone, and the last test runs the text functions without a
 * project.
 */
#include "core/family/family_links.hpp"

#include <gtest/gtest.h>

#include "core/codex/mention_index.hpp"
#include "core/family/family_edit.hpp"
#include "core/project/doc_fixture.hpp"

namespace zazuv {
namespace {

// The line after the front matter lets the tests see that the body survives an edit.
constexpr std::string_view kAnna = "---\nid: anna0001\ntitle: Anna\n---\nShe.\n";
constexpr std::string_view kBob = "---\nid: bob00001\ntitle: Bob\n---\n";
constexpr std::string_view kCara = "---\nid: cara0001\ntitle: Cara\n---\n";
constexpr std::string_view kPlace = "---\nid: town0001\ntitle: Town\n---\n";

class FamilyLinksTest : public testing::DocProject {
 protected:
  void SetUp() override {
    open_with({{"codex/characters/Anna.md", kAnna},
               {"codex/characters/Bob.md", kBob},
               {"codex/characters/Cara.md", kCara},
               {"codex/places/Town.md", kPlace}});
    codex::install_mention_index(store());
  }
  // Puts one file into the project and installs the index again. The other files stay, so a test
  // can call it for Anna and then for Bob.
  void reopen(std::string_view rel, std::string_view text) {
    open_with({{rel, text}});
    codex::install_mention_index(store());
  }
  // Reads the links as the codex parses them, not as the file spells them. An unknown id records a
  // failure and gives an empty list.
  std::vector<FamilyLink> family_of(std::string_view id) {
    for (const CodexEntry& e : codex::collect_entries(store()))
      if (e.id == id) return e.family;
    ADD_FAILURE() << "no entry " << id;
    return {};
  }
  Result<std::vector<CodexEntry>> link(std::string_view from, FamilyRelation r, std::string_view of) {
    return family::link_relatives(*handle, from, r, of);
  }
};

using R = FamilyRelation;

TEST_F(FamilyLinksTest, LinkWritesOneLineOnceAndRepliesWithEveryEntry) {
  auto r = link("anna0001", R::mother, "bob00001");
  ASSERT_TRUE(r) << r.error().message();
  // The reply holds all four entries, the place included, and not just the two that were linked.
  EXPECT_EQ(r->size(), 4u);
  EXPECT_EQ(file("codex/characters/Anna.md"),
            "---\nid: anna0001\ntitle: Anna\nfamily: [{ relation: mother, of: bob00001 }]\n---\nShe.\n");
  const std::string once = file("codex/characters/Anna.md");
  // Linking the same pair again succeeds but leaves the file byte for byte as it was.
  ASSERT_TRUE(link("anna0001", R::mother, "bob00001"));
  EXPECT_EQ(file("codex/characters/Anna.md"), once);
  ASSERT_TRUE(link("anna0001", R::aunt, "cara0001"));
  EXPECT_EQ(family_of("anna0001"), (std::vector<FamilyLink>{{R::mother, "bob00001"}, {R::aunt, "cara0001"}}));
}

TEST_F(FamilyLinksTest, SymmetricRelationsAreLookedUpOnTheOtherSide) {
  // Bob already names Anna as spouse and as child. Spouse reads the same from both sides, so
  // linking it from Anna adds nothing to her file. Father is not symmetric, so it is written even
  // though Bob has the child link.
  reopen("codex/characters/Bob.md", "---\nid: bob00001\ntitle: Bob\nfamily: [{ relation: spouse, of: anna0001 }, { relation: child, of: anna0001 }]\n---\n");
  ASSERT_TRUE(link("anna0001", R::spouse, "bob00001"));
  EXPECT_EQ(file("codex/characters/Anna.md"), kAnna);
  ASSERT_TRUE(link("anna0001", R::father, "bob00001"));
  EXPECT_EQ(family_of("anna0001"), (std::vector<FamilyLink>{{R::father, "bob00001"}}));
}

TEST_F(FamilyLinksTest, OneLineListsKeepTheirCommentAndSpacing) {
  // The list is edited within its line: the new link goes before the closing bracket, and the
  // trailing comment keeps its own spacing, two blanks in the first case and one in the second.
  struct Case {
    std::string line;
    std::string want;
  } cases[] = {
      {"family: []  # kin", "family: [{ relation: sibling, of: cara0001 }]  # kin"},
      {"family: [{ relation: child, of: bob00001 }] # kin",
       "family: [{ relation: child, of: bob00001 }, { relation: sibling, of: cara0001 }] # kin"},
  };
  for (const Case& c : cases) {
    reopen("codex/characters/Anna.md", "---\nid: anna0001\ntitle: Anna\n" + c.line + "\n---\nShe.\n");
    ASSERT_TRUE(link("anna0001", R::sibling, "cara0001"));
    EXPECT_EQ(file("codex/characters/Anna.md"), "---\nid: anna0001\ntitle: Anna\n" + c.want + "\n---\nShe.\n");
  }
  // A list spread over several lines is replaced by a single line at the same place, here before
  // the title, with the old link kept first.
  reopen("codex/characters/Anna.md",
         "---\nid: anna0001\nfamily:\n  - relation: child\n    of: bob00001\ntitle: Anna\n---\nShe.\n");
  ASSERT_TRUE(link("anna0001", R::sibling, "cara0001"));
  EXPECT_EQ(file("codex/characters/Anna.md"),
            "---\nid: anna0001\nfamily: [{ relation: child, of: bob00001 }, { relation: sibling, of: cara0001 }]\n"
            "title: Anna\n---\nShe.\n");
}

TEST_F(FamilyLinksTest, UnlinkRemovesInversesOnBothSides) {
  reopen("codex/characters/Anna.md",
         "---\nid: anna0001\ntitle: Anna\nfamily: [{ relation: father, of: bob00001 }, { relation: child, of: bob00001 }, "
         "{ relation: sibling, of: cara0001 }]\n---\n");
  reopen("codex/characters/Bob.md",
         "---\nid: bob00001\ntitle: Bob\nfamily: [{ relation: child, of: anna0001 }, { relation: spouse, of: anna0001 }]\n---\n");
  // Asking for father removes the father and child links that Anna has to Bob, and the child link
  // that Bob has to Anna. Bob's spouse link is another relation and stays.
  auto r = family::unlink_relatives(*handle, "anna0001", "bob00001", R::father);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(family_of("anna0001"), (std::vector<FamilyLink>{{R::sibling, "cara0001"}}));
  EXPECT_EQ(family_of("bob00001"), (std::vector<FamilyLink>{{R::spouse, "anna0001"}}));
  // Without a relation, every link between the two goes. It was Bob's last one, so the whole
  // family line goes too, and his file is back to its first form.
  ASSERT_TRUE(family::unlink_relatives(*handle, "bob00001", "anna0001", std::nullopt));
  EXPECT_EQ(file("codex/characters/Bob.md"), kBob);
  const std::string cara = file("codex/characters/Cara.md");
  // There is no link between these two. The call still succeeds, and the file is not changed.
  ASSERT_TRUE(family::unlink_relatives(*handle, "cara0001", "bob00001", std::nullopt));
  EXPECT_EQ(file("codex/characters/Cara.md"), cara);
}

// A family key the line edits cannot find is written anew, and keeps the
// key as an empty list when the last link goes.
TEST_F(FamilyLinksTest, ARewrittenBlockKeepsAnEmptyFamily) {
  // The quoted key is valid YAML, but it does not begin with the plain word family. The front
  // matter is then written from the entry, which is where the kind line comes from.
  reopen("codex/characters/Anna.md",
         "---\nid: anna0001\ntitle: Anna\n\"family\": [{ relation: father, of: bob00001 }]\n---\nShe.\n");
  ASSERT_TRUE(family::unlink_relatives(*handle, "anna0001", "bob00001", std::nullopt));
  EXPECT_EQ(file("codex/characters/Anna.md"), "---\nid: anna0001\ntitle: Anna\nkind: character\nfamily: []\n---\nShe.\n");
  EXPECT_EQ(family_of("anna0001"), std::vector<FamilyLink>{});
}

TEST_F(FamilyLinksTest, Refusals) {
  auto same = link("anna0001", R::sibling, "anna0001");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().message(), "invalid request: a character cannot be their own relative");
  auto place = link("anna0001", R::sibling, "town0001");
  ASSERT_FALSE(place);
  EXPECT_EQ(place.error().message(), "invalid request: town0001 is not a character entry");
  auto missing = link("anna0001", R::sibling, "nobody00");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
  auto unlink = family::unlink_relatives(*handle, "town0001", "anna0001", std::nullopt);
  ASSERT_FALSE(unlink);
  EXPECT_EQ(unlink.error().message(), "invalid request: town0001 is not a character entry");
  // None of the refused calls above has touched the file.
  EXPECT_EQ(file("codex/characters/Anna.md"), kAnna);
}

TEST(FamilyBlockTest, ReplaceAndRemoveTheBlock) {
  // The byte order mark comes before the front matter and has to be passed over to find it, then
  // kept. The block runs from its key to the next key, so both indented lines go with it.
  const std::string text = "\xEF\xBB\xBF---\nid: a\nfamily:\n  - relation: child\n    of: b\ntitle: A\n---\nbody\n";
  EXPECT_EQ(family::replace_family_block(text, "family: []"),
            "\xEF\xBB\xBF---\nid: a\nfamily: []\ntitle: A\n---\nbody\n");
  EXPECT_EQ(family::remove_family_block(text), "\xEF\xBB\xBF---\nid: a\ntitle: A\n---\nbody\n");
  // Without a block to remove, or without front matter, the result is empty, so a caller can tell
  // this from an edited text.
  EXPECT_FALSE(family::remove_family_block("---\nid: a\n---\n"));
  EXPECT_FALSE(family::remove_family_block("no front matter"));
  EXPECT_EQ(family::family_line({{R::nibling, "x"}}), "family: [{ relation: nibling, of: x }]");
}

}  // namespace
}  // namespace zazuv
