#pragma once
// What the picture code knows about a picture before and after decoding it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zazuv::assets {

// The formats the program can read.
enum class ImageFormat : std::uint8_t { png, jpeg, gif, webp, tiff, bmp };

// From the header alone: the format and the size it declares.
struct ImageProbe {
  ImageFormat format = ImageFormat::png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageProbe&) const = default;
};

// Decoded 8-bit pixels, rows top to bottom, RGB (3 channels) or RGBA (4).
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  std::vector<std::uint8_t> data;
  bool has_alpha() const { return channels == 4; }
};

// No picture is decoded whose header declares a side over this many pixels
// or more pixels than the count below (256 MiB of RGBA), so that a small
// compressed file cannot claim gigabytes of memory.
inline constexpr std::uint32_t kMaxDecodeSide = 32'768;
inline constexpr std::uint64_t kMaxDecodePixels = 64ull * 1024 * 1024;

// True when the declared size is within the decoding budget and not empty.
bool within_decode_budget(std::uint32_t width, std::uint32_t height);

// The format recognised from the bytes' signature, with the size read from
// its header; none when no format is recognised or the header doesn't read.
std::optional<ImageProbe> probe_image(std::string_view bytes);
// The whole picture (the first frame of an animation), refused before any
// pixel is decoded when the header is over the budget; none when it does
// not decode in full (truncated data included).
std::optional<Pixels> decode_image(std::string_view bytes);

std::string_view format_name(ImageFormat format);

}  // namespace zazuv::assets
