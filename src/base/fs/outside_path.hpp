#pragma once
// Paths that arrive from outside the project (a folder to open, a file to
// import, a compile target): the system calls read such a text only up to
// its first NUL byte, so a name that ends in ".png" after a NUL would open
// the file before it; and a relative path would be read against the
// process's working folder, which the caller cannot know.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace zazuv::fsx {

// True when the text holds a NUL byte.
bool holds_nul(std::string_view path);

// The text as a path when it holds no NUL byte and is absolute; else
// Invalid "a path cannot hold a NUL byte" or Invalid "{} is not an absolute
// path".
Result<std::filesystem::path> outside_path(std::string_view text);

}  // namespace zazuv::fsx
