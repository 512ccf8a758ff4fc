#include "core/tls_pq/ml_kem.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json/parse.hpp"
#include "core/tls_pq/test_hex.hpp"

namespace zazuv::tls_pq::ml_kem {
namespace {

using testing::from_hex;
using testing::to_hex;

// Made once with npm @noble/post-quantum 0.8.0 (ml_kem768.keygen(d || z),
// encapsulate(ek, m), and decapsulate of the ciphertext with bit 0 of byte 0
// and bit 7 of byte 1087 flipped for "ss_rejected").
struct Vector {
  std::vector<std::uint8_t> d, z, m, ek, dk, ct, ss, ss_rejected;
};

std::vector<Vector> load_vectors() {
  std::ifstream in(std::filesystem::path(ZAZUV_SOURCE_DIR) / "tests/core/tls_pq/ml_kem768_vectors.json");
  std::stringstream text;
  text << in.rdbuf();
  auto doc = json::parse(text.str());
  EXPECT_TRUE(doc.has_value());
  std::vector<Vector> out;
  if (!doc) return out;
  for (const auto& v : doc->find("vectors")->as_array()) {
    auto field = [&](const char* name) { return from_hex(v.find(name)->as_string()); };
    out.push_back({field("d"), field("z"), field("m"), field("ek"), field("dk"), field("ct"), field("ss"),
                   field("ss_rejected")});
  }
  return out;
}

template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const std::vector<std::uint8_t>& v) {
  return std::span<const std::uint8_t, N>(v.data(), N);
}

DecapsKey decaps_key(const std::vector<std::uint8_t>& bytes) {
  DecapsKey dk;
  std::copy(bytes.begin(), bytes.end(), dk.data());
  return dk;
}

TEST(MlKem768, MatchesReferenceVectors) {
  auto vectors = load_vectors();
  ASSERT_EQ(vectors.size(), 2u);
  for (const auto& v : vectors) {
    auto kp = keygen(fixed<32>(v.d), fixed<32>(v.z));
    ASSERT_TRUE(kp.has_value());
    EXPECT_EQ(to_hex(kp->ek), to_hex(v.ek));
    EXPECT_EQ(to_hex(kp->dk.span()), to_hex(v.dk));

    auto enc = encaps(kp->ek, fixed<32>(v.m));
    ASSERT_TRUE(enc.has_value());
    EXPECT_EQ(to_hex(enc->ct), to_hex(v.ct));
    EXPECT_EQ(to_hex(enc->secret.span()), to_hex(v.ss));

    auto dec = decaps(decaps_key(v.dk), fixed<kCiphertextBytes>(v.ct));
    ASSERT_TRUE(dec.has_value());
    EXPECT_EQ(to_hex(dec->span()), to_hex(v.ss));
  }
}

TEST(MlKem768, ModifiedCiphertextYieldsTheRejectionSecret) {
  for (const auto& v : load_vectors()) {
    auto bad = v.ct;
    bad[0] ^= 0x01;
    bad[kCiphertextBytes - 1] ^= 0x80;
    auto dec = decaps(decaps_key(v.dk), fixed<kCiphertextBytes>(bad));
    ASSERT_TRUE(dec.has_value());
    EXPECT_EQ(to_hex(dec->span()), to_hex(v.ss_rejected));
    EXPECT_NE(to_hex(dec->span()), to_hex(v.ss));
  }
}

TEST(MlKem768, EncapsulationKeyModulusCheck) {
  auto v = load_vectors().at(0);
  EXPECT_TRUE(encaps_key_valid(fixed<kEncapsKeyBytes>(v.ek)));
  // Three bytes hold two 12-bit coefficients: a = b0 | (b1 & 15) << 8 and
  // b = b1 >> 4 | b2 << 4; q is 3329 = 0xD01. The 32 bytes after the 1,152
  // of coefficients are the matrix seed and take any value.
  struct Case {
    std::size_t at;
    std::array<std::uint8_t, 3> bytes;
    bool valid;
  };
  const Case cases[] = {
      {0, {0x00, 0x0D, 0x00}, true},      // a = q - 1
      {0, {0x01, 0x0D, 0x00}, false},     // a = q
      {0, {0xFF, 0x0F, 0x00}, false},     // a = 4095
      {1149, {0x00, 0x00, 0xD0}, true},   // last b = q - 1
      {1149, {0x00, 0x10, 0xD0}, false},  // last b = q
      {1152, {0xFF, 0xFF, 0xFF}, true},   // seed bytes
  };
  for (const auto& c : cases) {
    auto ek = v.ek;
    std::copy(c.bytes.begin(), c.bytes.end(), ek.begin() + static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(encaps_key_valid(fixed<kEncapsKeyBytes>(ek)), c.valid) << "at " << c.at;
    auto enc = encaps(fixed<kEncapsKeyBytes>(ek), fixed<32>(v.m));
    EXPECT_EQ(enc.has_value(), c.valid) << "at " << c.at;
    if (!enc) EXPECT_EQ(enc.error().kind(), CoreError::Kind::Invalid);
  }
}

}  // namespace
}  // namespace zazuv::tls_pq::ml_kem
