#pragma once
// The pictures of the export document: read once each below the project
// root, checked by their header, and named for the output.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs/file_access.hpp"
#include "core/export/export_book.hpp"

namespace zazuv::export_ {

struct PictureInfo {
  std::string mime;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The format and pixel size from a PNG, JPEG, GIF or WebP header; none for
// anything else or a header that does not hold together.
std::optional<PictureInfo> probe_picture(std::string_view bytes);

// The exported file name of a picture path before it is made unique.
std::string picture_file_name(std::string_view asset_path);

// Pictures larger than this are not read into a compile.
inline constexpr std::uint64_t kMaxPictureBytes = 52'428'800;

// Fills the image table and `images_skipped`; unreadable pictures lose
// their asset and are counted.
void collect_pictures(ExportBook& book, const FileAccess& fs, const std::filesystem::path& root);

}  // namespace zazuv::export_
