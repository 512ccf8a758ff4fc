/*
 * Checks how a CodexKindMove is read from JSON: kind is required and must match one of five
 * lower-case words exactly, while custom_kind may be missing and then stays empty.
 */
#include "core/project/records/codex_kind_move.hpp"

#include <gtest/gtest.h>

namespace zazuv {
namespace {

TEST(CodexKindMoveTest, KindIsRequiredAndNamesTheCustomKind) {
  // Dereferences the parse result unchecked, so each text must be valid JSON.
  auto read = [](std::string_view text) { return json::read<CodexKindMove>(*json::parse(text)); };
  EXPECT_EQ(read(R"({"custom_kind":"ships"})").error().message, "missing field `kind`");
  auto custom = read(R"({"kind":"custom","custom_kind":"ships"})");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->kind, CodexKind::custom);
  EXPECT_EQ(custom->custom_kind, "ships");
  auto place = read(R"({"kind":"place"})");
  ASSERT_TRUE(place);
  EXPECT_FALSE(place->custom_kind);
  EXPECT_EQ(read(R"({"kind":"Place"})").error().message,
            "unknown variant `Place`, expected one of `character`, `place`, `item`, `lore`, `custom`");
}

}  // namespace
}  // namespace zazuv
