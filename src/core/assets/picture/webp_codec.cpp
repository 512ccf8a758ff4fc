// WebP through libwebp: the features from the header, then one decode into
// a buffer of the size the header promised.
#include <webp/decode.h>

#include "core/assets/picture/codecs.hpp"

namespace zazuv::assets::codec {
namespace {

// Twelve bytes are the least that hold both marks, RIFF at 0 and WEBP at 8. The four between them
// are a length and are not compared.
bool webp_features(std::string_view bytes, WebPBitstreamFeatures& f) {
  if (bytes.size() < 12 || !bytes.starts_with("RIFF") || bytes.substr(8, 4) != "WEBP") return false;
  return WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &f) == VP8_STATUS_OK;
}

}  // namespace

std::optional<ImageProbe> probe_webp(std::string_view bytes) {
  WebPBitstreamFeatures f;
  // The order matters: f is filled by webp_features and holds nothing usable when that returns
  // false.
  if (!webp_features(bytes, f) || f.width <= 0 || f.height <= 0) return std::nullopt;
  return ImageProbe{ImageFormat::webp, static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height)};
}

std::optional<Pixels> decode_webp(std::string_view bytes) {
  WebPBitstreamFeatures f;
  if (!webp_features(bytes, f) || f.width <= 0 || f.height <= 0) return std::nullopt;
  if (!within_decode_budget(static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height))) {
    return std::nullopt;
  }
  Pixels px;
  px.width = static_cast<std::uint32_t>(f.width);
  px.height = static_cast<std::uint32_t>(f.height);
  px.channels = f.has_alpha ? 4 : 3;
  // Rows follow each other without padding: a width of 5 with alpha gives a stride of 20, and 3
  // such rows take 60 bytes.
  const std::size_t stride = static_cast<std::size_t>(px.width) * px.channels;
  px.data.resize(stride * px.height);
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  // The decoder must match the channel count chosen above, as the stride and buffer size follow
  // from it. A null result means the decode failed, and the partly filled pixels are dropped.
  const uint8_t* done = f.has_alpha
                            ? WebPDecodeRGBAInto(in, bytes.size(), px.data.data(), px.data.size(), static_cast<int>(stride))
                            : WebPDecodeRGBInto(in, bytes.size(), px.data.data(), px.data.size(), static_cast<int>(stride));
  if (done == nullptr) return std::nullopt;
  return px;
}

}  // namespace zazuv::assets::codec
