#pragma once
// Reading a picture file from outside the project with a size cap, and the
// placeholder link an import writes before a picture's final path is known.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"

namespace zazuv::assets {

// A regular file's bytes; none when it holds more than `limit` bytes. Links,
// folders, FIFOs and devices are refused by the file-access layer.
Result<std::optional<std::string>> read_file_capped(const FileAccess& fs, const std::filesystem::path& path,
                                                    std::uint64_t limit);

// "![{alt}](\u{E000}zazuv-asset:{name}\u{E001})".
std::string placeholder_image_link(std::string_view alt, std::string_view staged_name);

}  // namespace zazuv::assets
