#pragma once
// Small pictures of every readable format, made in memory for the tests:
// PNG and JPEG by the program's own writers, WebP by libwebp's encoder, and
// BMP, TIFF and GIF written out byte by byte.

#include <webp/encode.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/assets/data_url.hpp"
#include "core/assets/picture/codecs.hpp"
#include "core/assets/picture/picture.hpp"

namespace zazuv::testing {

// A picture of one colour with a small gradient, so encoders do real work.
inline assets::Pixels sample_pixels(std::uint32_t w, std::uint32_t h, bool alpha) {
  assets::Pixels px;
  px.width = w;
  px.height = h;
  px.channels = alpha ? 4 : 3;
  px.data.resize(static_cast<std::size_t>(w) * h * px.channels);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data.data() + (static_cast<std::size_t>(y) * w + x) * px.channels;
      p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = 128;
      if (alpha) p[3] = static_cast<std::uint8_t>(x % 2 == 0 ? 255 : 100);
    }
  }
  return px;
}

inline std::string png_of(std::uint32_t w, std::uint32_t h, bool alpha = false) {
  return assets::codec::encode_png(sample_pixels(w, h, alpha)).value();
}

inline std::string jpeg_of(std::uint32_t w, std::uint32_t h) {
  return assets::codec::encode_jpeg(sample_pixels(w, h, false), 90).value();
}

inline std::string webp_of(std::uint32_t w, std::uint32_t h, bool alpha) {
  const assets::Pixels px = sample_pixels(w, h, alpha);
  std::uint8_t* out = nullptr;
  const std::size_t n = alpha ? WebPEncodeRGBA(px.data.data(), static_cast<int>(w), static_cast<int>(h),
                                               static_cast<int>(w * 4), 80, &out)
                              : WebPEncodeRGB(px.data.data(), static_cast<int>(w), static_cast<int>(h),
                                              static_cast<int>(w * 3), 80, &out);
  std::string bytes(reinterpret_cast<const char*>(out), n);
  WebPFree(out);
  return bytes;
}

inline void put_le(std::string& s, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void put_be(std::string& s, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// 24-bit uncompressed, rows bottom-up, each padded to four bytes.
inline std::string bmp_of(std::uint32_t w, std::uint32_t h) {
  const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
  std::string s = "BM";
  put_le(s, 54 + stride * h, 4);
  put_le(s, 0, 4);
  put_le(s, 54, 4);
  put_le(s, 40, 4);
  put_le(s, w, 4);
  put_le(s, h, 4);
  put_le(s, 1, 2);
  put_le(s, 24, 2);
  put_le(s, 0, 4);
  put_le(s, stride * h, 4);
  put_le(s, 2835, 4);
  put_le(s, 2835, 4);
  put_le(s, 0, 4);
  put_le(s, 0, 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::string row(stride, '\0');
    for (std::uint32_t x = 0; x < w; ++x) row[x * 3] = static_cast<char>(x & 0xFF);
    s += row;
  }
  return s;
}

// Little-endian, uncompressed RGB in one strip.
inline std::string tiff_of(std::uint32_t w, std::uint32_t h) {
  std::string s = "II";
  put_le(s, 42, 2);
  put_le(s, 8, 4);
  constexpr int kEntries = 10;
  const std::uint32_t bps_at = 8 + 2 + kEntries * 12 + 4;
  const std::uint32_t data_at = bps_at + 6;
  put_le(s, kEntries, 2);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put_le(s, tag, 2);
    put_le(s, type, 2);
    put_le(s, count, 4);
    put_le(s, value, 4);
  };
  entry(256, 4, 1, w);
  entry(257, 4, 1, h);
  entry(258, 3, 3, bps_at);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, data_at);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, h);
  entry(279, 4, 1, w * h * 3);
  entry(284, 3, 1, 1);
  put_le(s, 0, 4);
  for (int i = 0; i < 3; ++i) put_le(s, 8, 2);
  s += std::string(static_cast<std::size_t>(w) * h * 3, '\x50');
  return s;
}

// A 1 x 1 GIF, opaque or with its one pixel transparent.
inline std::string gif_1x1(bool transparent) {
  return assets::decode_data_url(transparent ? "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"
                                             : "R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=")
      .value();
}

// A PNG signature and a correct IHDR chunk declaring the size, then one
// tiny IDAT: the header reads, the pixels are far too few.
inline std::string png_header_claiming(std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  auto chunk = [&](std::string_view type, std::string_view data) {
    put_be(s, data.size(), 4);
    std::string body(type);
    body += data;
    s += body;
    put_be(s, crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())), 4);
  };
  std::string ihdr;
  put_be(ihdr, w, 4);
  put_be(ihdr, h, 4);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk("IHDR", ihdr);
  chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
  chunk("IEND", "");
  return s;
}

}  // namespace zazuv::testing
