/*
 * Checks that a kind name loses control and zero-width characters and that runs of blanks shrink
 * to one space.
 */
#include "core/project/kinds/kind_name.hpp"

#include <gtest/gtest.h>

namespace zazuv {
namespace {

TEST(KindNames, CleanedOfControlsAndRuns) {
  EXPECT_EQ(kinds::clean_kind_name("  My \t\u200b  Kind\x01 "), "My Kind");
  EXPECT_EQ(kinds::clean_kind_name("\u200b\t"), "");
}

}  // namespace
}  // namespace zazuv
