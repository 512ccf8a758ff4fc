#include "base/os_random.hpp"

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

namespace zazuv::os_random {
namespace {

TEST(OsRandom, FillsEveryByteAndDrawsDiffer) {
  // 64 bytes all zero, or two equal draws, would mean the source was not read.
  std::array<unsigned char, 64> a{};
  std::array<unsigned char, 64> b{};
  fill(a);
  fill(b);
  EXPECT_NE(a, b);
  EXPECT_FALSE(std::all_of(a.begin(), a.end(), [](unsigned char c) { return c == 0; }));

  const std::string h = hex(24);
  EXPECT_EQ(h.size(), 48u);
  EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  EXPECT_NE(h, hex(24));
}

}  // namespace
}  // namespace zazuv::os_random
