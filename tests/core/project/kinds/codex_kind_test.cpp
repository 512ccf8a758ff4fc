/*
 * Pins which slugs a custom kind may have, and how a kind maps to its folder, its id and back from
 * a document path. The slug rule also takes part in the path lookup, where a badly named custom
 * folder gives no kind.
 */
#include <gtest/gtest.h>

#include "core/project/kinds/codex_kind.hpp"

namespace zazuv {
namespace {

TEST(CodexKind, SlugsAndTheReservedOnes) {
  for (const std::string ok : {"factions", "a", "ship-types", "x1", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    EXPECT_TRUE(codex::is_valid_kind_slug(ok)) << ok;
  }
  // Besides bad shapes, this refuses names that built-in kinds and their folders use, and device
  // names that Windows reserves, such as nul and com0.
  for (const std::string bad : {"", "-a", "a-", "Ships", "a_b", "characters", "lore", "scene", "custom", "com0", "lpt9",
                          "nul", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    EXPECT_FALSE(codex::is_valid_kind_slug(bad)) << bad;
  }
  EXPECT_TRUE(codex::is_valid_kind_slug("lores"));  // lore has no reserved plural
}

TEST(CodexKind, FoldersIdsAndTheKindOfAPath) {
  // A Kind holds either a built-in tag or, with no tag, a custom slug.
  const kinds::Kind place{CodexKind::place, {}};
  const kinds::Kind ships{std::nullopt, "ships"};
  EXPECT_EQ(kinds::kind_folder(place), "codex/places");
  EXPECT_EQ(kinds::kind_id(place), "codex-place");
  EXPECT_EQ(kinds::kind_folder(ships), "codex/custom/ships");
  EXPECT_EQ(kinds::kind_id(ships), "codex-custom-ships");
  EXPECT_EQ(kinds::kind_of_path("codex/places/Harbour.md"), place);
  EXPECT_EQ(kinds::kind_of_path("codex/custom/ships/Gull.md"), ships);
  // Subfolders do not change the kind, but a custom document needs a slug folder above it, and
  // folder names must match as whole segments.
  EXPECT_EQ(kinds::kind_of_path("codex/places/sub/Harbour.md"), place);
  EXPECT_EQ(kinds::kind_of_path("codex/custom/ships/old/Gull.md"), ships);
  EXPECT_FALSE(kinds::kind_of_path("codex/custom/ships"));
  EXPECT_FALSE(kinds::kind_of_path("codex/custom/Gull.md"));
  EXPECT_FALSE(kinds::kind_of_path("codex/lore2/Tides.md"));
  EXPECT_FALSE(kinds::kind_of_path("codex/places/Harbour.txt"));
  EXPECT_FALSE(kinds::kind_of_path("codex/custom/Ships/Gull.md"));
  EXPECT_FALSE(kinds::kind_of_path("codex/placesX/Harbour.md"));
  EXPECT_TRUE(codex::is_codex_path("codex"));
  EXPECT_TRUE(codex::is_codex_path("codex/boards"));
  EXPECT_FALSE(codex::is_codex_path("codexes"));
}

}  // namespace
}  // namespace zazuv
