#pragma once
// One reader per format behind probe_image and decode_image, and the two
// writers. Private to the picture code.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/assets/picture/picture.hpp"

namespace zazuv::assets::codec {

std::optional<ImageProbe> probe_png(std::string_view bytes);
std::optional<Pixels> decode_png(std::string_view bytes);
std::optional<ImageProbe> probe_jpeg(std::string_view bytes);
std::optional<Pixels> decode_jpeg(std::string_view bytes);
std::optional<ImageProbe> probe_gif(std::string_view bytes);
std::optional<Pixels> decode_gif(std::string_view bytes);
std::optional<ImageProbe> probe_webp(std::string_view bytes);
std::optional<Pixels> decode_webp(std::string_view bytes);
std::optional<ImageProbe> probe_tiff(std::string_view bytes);
std::optional<Pixels> decode_tiff(std::string_view bytes);
std::optional<ImageProbe> probe_bmp(std::string_view bytes);
std::optional<Pixels> decode_bmp(std::string_view bytes);

// PNG with fast compression and adaptive row filters; the error is the
// encoder's message.
std::expected<std::string, std::string> encode_png(const Pixels& pixels);
// JPEG of the RGB pixels at the given quality.
std::expected<std::string, std::string> encode_jpeg(const Pixels& pixels, int quality);

}  // namespace zazuv::assets::codec
