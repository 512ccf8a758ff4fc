/*
 * Runs the create, change and delete operations for custom Codex kinds against a real project
 * folder, and checks both the returned info and the files left behind. Each test starts with one
 * entry, Skiff, whose folder is the sole sign of the kind boats. A kind thus lives in two places,
 * the declarations in zazuv.yaml and the folders under codex/custom, and the operations have to
 * keep the two in step.
 */
#include "core/codex/kind_ops.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/codex/mention_index.hpp"
#include "core/project/doc_fixture.hpp"
#include "core/project/kinds/codex_kinds.hpp"

namespace zazuv::kinds {
namespace {

class KindOpsTest : public testing::DocProject {
 protected:
  // The project is opened first because the mention index is installed on its store.
  void SetUp() override {
    open_with({{"codex/custom/boats/Skiff.md", "---\nid: skiff001\ntitle: Skiff\nkind: custom\n---\n"}});
    codex::install_mention_index(store());
  }
};

// A kind found only among entry paths becomes declared by a change.
TEST_F(KindOpsTest, SettingAnUnlistedKindDeclaresIt) {
  ASSERT_EQ(project::codex_kinds(store()), (std::vector<CodexKindDef>{{"boats", "boats", Ink::nezumi, false}}));
  // An empty optional in the patch leaves that field alone: here only the ink changes and the name
  // stays boats.
  auto info = set_kind(*handle, "boats", CodexKindPatch{std::nullopt, Ink::koke});
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->codex_kinds, (std::vector<CodexKindDef>{{"boats", "boats", Ink::koke, true}}));
  EXPECT_NE(file("zazuv.yaml").find("boats"), std::string::npos);
  // A name that is given but holds only spaces is refused, not taken as no change.
  auto renamed = set_kind(*handle, "boats", CodexKindPatch{"  ", std::nullopt});
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message(), "invalid request: kind_name_blank");
}

TEST_F(KindOpsTest, AFolderWithOtherFilesStays) {
  auto made = create_kind(*handle, "Ships", Ink::ai);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->id, "ships");
  std::filesystem::create_directories(root() / "codex/custom/ships");
  testing::put_file(root() / "codex/custom/ships/notes.txt", "keep me");
  testing::put_file(root() / "codex/custom/ships/.DS_Store", "");
  // No destination is needed here, as ships has no entries to move.
  ASSERT_TRUE(delete_kind(*handle, "ships", std::nullopt));
  EXPECT_TRUE(std::filesystem::exists(root() / "codex/custom/ships/notes.txt"));
  // Once notes.txt keeps the folder alive, the .DS_Store beside it is left in place too.
  EXPECT_TRUE(std::filesystem::exists(root() / "codex/custom/ships/.DS_Store"));
  EXPECT_EQ(file("zazuv.yaml").find("ships"), std::string::npos);
  // The taken folder name keeps a new kind of the same name apart.
  auto again = create_kind(*handle, "Ships", Ink::ai);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "ships-2");
}

TEST_F(KindOpsTest, EntriesMoveToAnotherCustomKind) {
  ASSERT_TRUE(create_kind(*handle, "Vessels", Ink::shu));
  // boats was never declared, yet it can be deleted: its entry moves to the new folder and the
  // emptied one goes.
  auto info = delete_kind(*handle, "boats", CodexKindMove{CodexKind::custom, "vessels"});
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(std::filesystem::exists(root() / "codex/custom/vessels/Skiff.md"));
  EXPECT_FALSE(std::filesystem::exists(root() / "codex/custom/boats"));
  const auto entries = codex::collect_entries(store());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].custom_kind, "vessels");
  // The destination must be a known kind; vessels still holds Skiff at this point.
  auto unknown = delete_kind(*handle, "vessels", CodexKindMove{CodexKind::custom, "rafts"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "invalid request: kind_unknown: no Codex kind `rafts`");
}

}  // namespace
}  // namespace zazuv::kinds
