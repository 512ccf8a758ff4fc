#pragma once
// Checking offered picture bytes and turning them into the file the assets
// folder keeps: as offered when small enough and in a kept format, else
// fitted and re-encoded as PNG or JPEG.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zazuv::assets {

struct PreparedImage {
  std::string name;   // "{slug}-{hash12}.{ext}"
  std::string bytes;  // what is stored
  std::string ext;    // png, jpg or gif
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool converted = false;  // bytes differ from the offered bytes
};

// Kept as offered up to this longer side and file size.
inline constexpr std::uint32_t kKeepMaxSide = 4096;
inline constexpr std::uint64_t kKeepMaxBytes = 10'485'760;
// Converted pictures are fitted within this side.
inline constexpr std::uint32_t kFitSide = 3200;
inline constexpr int kJpegQuality = 85;

// The refusals, in order: empty, over 50 MB, PDF, HEIC, SVG, not a usable
// format, not decoding, not encoding.
Result<PreparedImage> prepare_image(std::string_view offered_name, std::string_view bytes);
// The same for bytes whose content hash (project::hash_hex) is known.
Result<PreparedImage> prepare_image(std::string_view offered_name, std::string_view bytes, std::string_view hash);

}  // namespace zazuv::assets
