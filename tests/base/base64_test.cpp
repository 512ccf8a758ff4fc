/*
 * Checks the encoder on inputs whose lengths leave zero, one and two bytes over after groups of
 * three.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace zazuv::base64 {
namespace {

TEST(Base64Encode, PaddingForEveryRemainder) {
  // The RFC 4648 test vectors, and bytes above 0x7F.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode(in), out) << in;
  // The explicit length keeps both zero bytes, which a plain C string would end at.
  EXPECT_EQ(encode(std::string_view("\0\0", 2)), "AAA=");
}

}  // namespace
}  // namespace zazuv::base64
