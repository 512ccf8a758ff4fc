/*
 * Recognises a picture's format from its first bytes and passes the bytes to that format's codec.
 * probe_image sniffs the signature and has the codec read the header; decode_image probes first,
 * checks the declared size against the budget, and only then calls the decoder. Nothing is kept
 * between calls, so decoding needs no earlier probe by the caller.
 */
#include "core/assets/picture/codecs.hpp"
#include "core/assets/picture/picture.hpp"

namespace zazuv::assets {
namespace {

// The format a signature names; each reader checks its own again.
std::optional<ImageFormat> sniff_format(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return ImageFormat::png;
  if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF")) return ImageFormat::jpeg;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return ImageFormat::gif;
  // Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are skipped.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return ImageFormat::webp;
  // The explicit length of 4 is needed because the zero byte would otherwise end the literal
  // early. II is little-endian and MM big-endian; '+' marks BigTIFF.
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4)) ||
      b.starts_with(std::string_view("II+\0", 4)) || b.starts_with(std::string_view("MM\0+", 4)))
    return ImageFormat::tiff;
  if (b.starts_with("BM")) return ImageFormat::bmp;
  return std::nullopt;
}

}  // namespace

// Both limits are inclusive: 32,768 x 2,048 is exactly kMaxDecodePixels and passes, while 32,768 x
// 2,049 fails on the count although each side is allowed.
bool within_decode_budget(std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width <= kMaxDecodeSide && height <= kMaxDecodeSide &&
         static_cast<std::uint64_t>(width) * height <= kMaxDecodePixels;
}

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::png: return "png";
    case ImageFormat::jpeg: return "jpeg";
    case ImageFormat::gif: return "gif";
    case ImageFormat::webp: return "webp";
    case ImageFormat::tiff: return "tiff";
    case ImageFormat::bmp: return "bmp";
  }
  // Reached only for a value outside the enumerators.
  return "png";
}

std::optional<ImageProbe> probe_image(std::string_view bytes) {
  auto format = sniff_format(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case ImageFormat::png: return codec::probe_png(bytes);
    case ImageFormat::jpeg: return codec::probe_jpeg(bytes);
    case ImageFormat::gif: return codec::probe_gif(bytes);
    case ImageFormat::webp: return codec::probe_webp(bytes);
    case ImageFormat::tiff: return codec::probe_tiff(bytes);
    case ImageFormat::bmp: return codec::probe_bmp(bytes);
  }
  return std::nullopt;
}

std::optional<Pixels> decode_image(std::string_view bytes) {
  auto probe = probe_image(bytes);
  // An unreadable header and an oversized picture give the same empty result; a caller that must
  // tell them apart can compare probe_image's size with the budget.
  if (!probe || !within_decode_budget(probe->width, probe->height)) return std::nullopt;
  switch (probe->format) {
    case ImageFormat::png: return codec::decode_png(bytes);
    case ImageFormat::jpeg: return codec::decode_jpeg(bytes);
    case ImageFormat::gif: return codec::decode_gif(bytes);
    case ImageFormat::webp: return codec::decode_webp(bytes);
    case ImageFormat::tiff: return codec::decode_tiff(bytes);
    case ImageFormat::bmp: return codec::decode_bmp(bytes);
  }
  return std::nullopt;
}

}  // namespace zazuv::assets
