#pragma once
// One reader per format behind probe_image and decode_image, and the two
// writers. Private to the picture code.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/assets/picture/fit.hpp"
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

// The scale, in eighths, at which libjpeg decodes a picture of that size
// for one fitted to `size`: the smallest of 1/8, 1/4 and 1/2 that still
// covers it, else 8 (the whole picture).
unsigned jpeg_cover_scale(std::uint32_t width, std::uint32_t height, FitSize size);

struct FittedJpeg {
  std::string bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct FitFailure {
  bool undecodable = true;  // else the encoder failed, saying `message`
  std::string message;
};

// A JPEG fitted to `size` and encoded again as JPEG at `quality`, as
// decode_jpeg, scale_to and encode_jpeg would make it but for the
// resampling's rounding: decoded at jpeg_cover_scale, scaled once with the
// same filter and encoded, the three at once on threads of their own, row
// by row; a tall picture of one scan is decoded in two parts side by side,
// which give the rows a whole decode gives. The whole picture is read, so a
// picture that does not decode in full fails as undecodable; that failure
// wins over the encoder's.
std::expected<FittedJpeg, FitFailure> fit_jpeg(std::string_view bytes, FitSize size, int quality);

}  // namespace zazuv::assets::codec
