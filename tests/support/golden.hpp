#pragma once
// Helpers for golden-file tests of the in-place editors.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zazuv::testing {

// A file under tests/fixtures/<folder>/, byte for byte.
inline std::string fixture_file(std::string_view folder, std::string_view name) {
  return slurp(std::string(ZAZUV_SOURCE_DIR) + "/tests/fixtures/" + std::string(folder) + "/" + std::string(name));
}

// The text with the first `from` replaced by `to`; a missing `from` fails
// the test and leaves the text as it is.
inline std::string with(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return text;
  return text.replace(at, from.size(), to);
}

}  // namespace zazuv::testing
