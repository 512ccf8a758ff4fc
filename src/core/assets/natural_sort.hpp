#pragma once
// Natural name order: runs of digits compare by their value, so img2 comes
// before img10.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::sort {

struct NaturalRun {
  bool digits = false;
  std::string text;
  bool operator==(const NaturalRun&) const = default;
};

// The lower-cased name split into maximal runs of ASCII digits and of other
// characters.
std::vector<NaturalRun> natural_key(std::string_view name);
// Run by run: digit runs by value (leading zeros ignored, then by bytes), a
// digit run before a text run, text runs by bytes; then fewer runs first;
// then the names themselves by bytes.
std::strong_ordering natural_cmp(std::string_view a, std::string_view b);

}  // namespace zazuv::sort
