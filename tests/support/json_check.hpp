#pragma once
// Small helpers for tests of JSON records.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json/json.hpp"

namespace zazuv::testing {

// The text parsed; a parse failure fails the test and gives null.
inline json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// "ok" when the text reads as a T, else the reader's message.
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::read<T>(parsed(text));
  return r ? std::string("ok") : r.error().message;
}

}  // namespace zazuv::testing
