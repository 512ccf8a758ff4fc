#include "core/assets/picture/fit.hpp"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>

namespace zazuv::assets {

FitSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t limit) {
  const std::uint32_t longer = std::max(width, height);
  if (longer <= limit) return {width, height};
  auto side = [&](std::uint32_t s) {
    const double v = std::round(static_cast<double>(limit) * s / longer);
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
  };
  return {side(width), side(height)};
}

Pixels scale_to(const Pixels& in, FitSize size) {
  Pixels out;
  out.width = size.width;
  out.height = size.height;
  out.channels = in.channels;
  out.data.resize(static_cast<std::size_t>(size.width) * size.height * in.channels);
  stbir_resize_uint8_generic(in.data.data(), static_cast<int>(in.width), static_cast<int>(in.height), 0,
                             out.data.data(), static_cast<int>(size.width), static_cast<int>(size.height), 0,
                             in.channels, in.has_alpha() ? 3 : STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                             STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

}  // namespace zazuv::assets
