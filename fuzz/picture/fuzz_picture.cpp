// Arbitrary bytes through the picture probe and, when the header is within
// the budget, the decoder of every format; a picture that decodes must have
// the size its header gave and a full pixel buffer. Nothing may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/assets/picture/picture.hpp"

using namespace zazuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto probe = assets::probe_image(bytes);
  auto pixels = assets::decode_image(bytes);
  if (pixels) {
    if (!probe || !assets::within_decode_budget(probe->width, probe->height)) std::abort();
    if (pixels->data.size() != static_cast<std::size_t>(pixels->width) * pixels->height * pixels->channels) std::abort();
    if (probe->format != assets::ImageFormat::gif && (pixels->width != probe->width || pixels->height != probe->height))
      std::abort();
  }
  return 0;
}
