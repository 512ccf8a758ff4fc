// BMP through stb_image, gated on the "BM" signature so that no other
// format slips in by this way. The reader fills missing data with zeros, so
// an uncompressed file is checked to hold all the rows its header promises.
#include <stb_image.h>

#include <cstdlib>
#include <cstring>

#include "core/assets/picture/codecs.hpp"

namespace zazuv::assets::codec {
namespace {

std::uint32_t bmp_u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::uint16_t bmp_u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

bool has_bmp_signature(std::string_view b) { return b.size() >= 26 && b.starts_with("BM"); }

// False when the header says the rows are stored uncompressed and the file
// is too short to hold them.
bool bmp_rows_present(std::string_view b) {
  const std::uint32_t offset = bmp_u32(b, 10);
  const std::uint32_t dib = bmp_u32(b, 14);
  std::uint64_t w = 0, h = 0, bpp = 0, compression = 0;
  if (dib == 12) {
    w = bmp_u16(b, 18);
    h = bmp_u16(b, 20);
    bpp = bmp_u16(b, 24);
  } else if (dib >= 40 && b.size() >= 34) {
    w = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(bmp_u32(b, 18)))));
    h = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(bmp_u32(b, 22)))));
    bpp = bmp_u16(b, 28);
    compression = bmp_u32(b, 30);
  } else {
    return false;
  }
  if (compression != 0 && compression != 3 && compression != 6) return true;  // run-length data varies
  const std::uint64_t stride = (w * bpp + 31) / 32 * 4;
  return static_cast<std::uint64_t>(offset) + stride * h <= b.size();
}

struct StbPixels {
  unsigned char* data = nullptr;
  ~StbPixels() { stbi_image_free(data); }
};

}  // namespace

std::optional<ImageProbe> probe_bmp(std::string_view bytes) {
  if (!has_bmp_signature(bytes) || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  int w = 0, h = 0, comp = 0;
  if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                            &comp) == 0) {
    return std::nullopt;
  }
  return ImageProbe{ImageFormat::bmp, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::optional<Pixels> decode_bmp(std::string_view bytes) {
  auto probe = probe_bmp(bytes);
  if (!probe || !within_decode_budget(probe->width, probe->height) || !bmp_rows_present(bytes)) return std::nullopt;
  int w = 0, h = 0, comp = 0;
  const auto* in = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  if (stbi_info_from_memory(in, len, &w, &h, &comp) == 0) return std::nullopt;
  const int want = comp == 4 || comp == 2 ? 4 : 3;
  StbPixels raw;
  raw.data = stbi_load_from_memory(in, len, &w, &h, &comp, want);
  if (raw.data == nullptr) return std::nullopt;
  Pixels px;
  px.width = static_cast<std::uint32_t>(w);
  px.height = static_cast<std::uint32_t>(h);
  px.channels = want;
  px.data.assign(raw.data, raw.data + static_cast<std::size_t>(w) * h * want);
  return px;
}

}  // namespace zazuv::assets::codec
