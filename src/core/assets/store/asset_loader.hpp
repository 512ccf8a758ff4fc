#pragma once
// Serving project files to the web view by the asset scheme: pictures from
// anywhere in the project, PDF files from the research folder only, never
// hidden files or anything outside the folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs/file_access.hpp"

namespace zazuv::assets {

struct ProtocolFile {
  enum class Kind : std::uint8_t { file, refused, not_found };
  Kind kind = Kind::not_found;
  std::string bytes;
  std::string mime;
  bool operator==(const ProtocolFile&) const = default;
};

// The path made absolute with every link resolved; none when that fails.
std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path);
// `requested` is the percent-encoded project-relative path of the request.
ProtocolFile load_for_protocol(const FileAccess& fs, const std::filesystem::path& root, std::string_view requested);

}  // namespace zazuv::assets
