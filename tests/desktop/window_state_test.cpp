/*
 * Saves window states to a file and loads them back, one entry per window and one file name per
 * profile.
 */
#include <gtest/gtest.h>

#include "desktop/window/window_state.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::window_state {
namespace {

TEST(WindowStateTest, EachProfileHasItsOwnFile) {
  EXPECT_EQ(file_name(std::nullopt), ".window-state.json");
  EXPECT_EQ(file_name(std::string("writer-2")), ".window-state-writer-2.json");
}

TEST(WindowStateTest, StatesAreKeptPerWindowAndMaskedByTheFlags) {
  testing::TempDir tmp;
  const auto file = tmp / "cfg/.window-state.json";
  // A missing file counts as no saved states, and so does the unreadable text further down.
  EXPECT_TRUE(load(file).empty());
  const WindowState s{1000, 700, 40, 30, true, true, false, false};
  ASSERT_EQ(save(file, "main", s), std::nullopt);
  ASSERT_EQ(save(file, "other", s, kSize), std::nullopt);
  auto all = load(file);
  EXPECT_EQ(all.at("main"), s);
  // Under kSize 1000 and 700 are stored, while 40, 30 and the first true come back as 0, 0 and
  // false. The entry for main is untouched by this second save.
  EXPECT_EQ(all.at("other"), (WindowState{1000, 700, 0, 0, false, true, false, false}));
  testing::put_file(file, "not json");
  EXPECT_TRUE(load(file).empty());
}

}  // namespace
}  // namespace zazuv::window_state
