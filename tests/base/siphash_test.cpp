// Keyed SipHash against the reference vectors and an independent 1-3.

#include "base/hash/siphash.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zazuv {
namespace {

std::string counting_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// The key 00 01 .. 0f of the SipHash paper.
constexpr hash::SipKey kPaperKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

TEST(SipHashTest, TwoFourMatchesThePublishedVectors) {
  EXPECT_EQ(hash::siphash24(kPaperKey, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(hash::siphash24(kPaperKey, counting_bytes(15)), 0xa129ca6149be45e5ULL);
}

// Values from CPython's SipHash-1-3 string hash with the hash seed 0 (an
// all-zero key), reinterpreted as unsigned 64-bit numbers: lengths across
// the 8-byte block edges.
TEST(SipHashTest, OneThreeMatchesAnIndependentImplementation) {
  const hash::SipKey zero{};
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"a", 0x407448d2b89b1813ULL},
      {"abc", 0xc03bc3a0042630f2ULL},
      {"12345678", 0x3489982430560a87ULL},
      {"0123456789abcdef!", 0x9463628f6c8882caULL},
      {"manuscript/Secret Plan.md", 0xd3294f50c2fea280ULL},
  };
  for (const auto& [msg, want] : cases) EXPECT_EQ(hash::siphash13(zero, msg), want) << msg;
}

TEST(SipHashTest, TheProcessKeyIsDrawnOnce) {
  const hash::SipKey& a = hash::process_sip_key();
  const hash::SipKey& b = hash::process_sip_key();
  EXPECT_EQ(&a, &b);
  EXPECT_FALSE(a.k0 == 0 && a.k1 == 0);
}

}  // namespace
}  // namespace zazuv
