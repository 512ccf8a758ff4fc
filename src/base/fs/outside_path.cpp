/*
 * Checks text from outside before it becomes a path, looking for a NUL in the raw text first.
 */
#include "base/fs/outside_path.hpp"

#include <fmt/format.h>

namespace zazuv::fsx {

bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

Result<std::filesystem::path> outside_path(std::string_view text) {
  if (holds_nul(text)) return std::unexpected(CoreError::Invalid("a path cannot hold a NUL byte"));
  std::filesystem::path p(text);
  // Empty text fails here too, since an empty path is not absolute.
  if (!p.is_absolute()) return std::unexpected(CoreError::Invalid(fmt::format("{} is not an absolute path", text)));
  return p;
}

}  // namespace zazuv::fsx
