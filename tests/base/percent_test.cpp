#include "base/percent.hpp"

#include <gtest/gtest.h>

namespace zazuv::percent {
namespace {

TEST(PercentDecode, EscapesAndWhatStaysAsItStands) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a%20b", "a b"},
      {"%e2%82%AC", "\xe2\x82\xac"},  // either case of hex digit
      {"%41", "A"},                   // an escape at the very end
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"a+b", "a+b"},  // no form decoding
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode(in), out) << in;
  EXPECT_EQ(decode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace zazuv::percent
