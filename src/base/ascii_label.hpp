#pragma once
// A short ASCII label of a text, for file names the program makes up.

#include <string>
#include <string_view>

namespace zazuv::git {

// The first 32 characters of the text that are ASCII letters, digits, "-" or
// "_" (all others skipped); "x" when none is left.
std::string ascii_label(std::string_view text);

}  // namespace zazuv::git
