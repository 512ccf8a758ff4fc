// GIF through giflib. Only the first frame is decoded, line by line, so an
// animation's later frames cost nothing; a frame is held to the same budget
// as the screen it is drawn on.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "core/assets/picture/codecs.hpp"

namespace zazuv::assets::codec {
namespace {

// A read cursor over the caller's bytes, which are viewed and not copied, so they must outlive the
// decoding. `at` never passes bytes.size().
struct GifSource {
  std::string_view bytes;
  std::size_t at = 0;
};

// giflib's input callback. It hands over at most what is left, so the subtraction cannot wrap, and
// a short count at the end makes giflib report an error for data that breaks off.
int gif_read_bytes(GifFileType* gif, GifByteType* buf, int len) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), src->bytes.size() - src->at);
  std::memcpy(buf, src->bytes.data() + src->at, n);
  src->at += n;
  return static_cast<int>(n);
}

bool has_gif_signature(std::string_view b) { return b.starts_with("GIF87a") || b.starts_with("GIF89a"); }

// Owns the giflib handle for one decode. giflib keeps the address of `src`, so the object must
// stay in place while the handle is open. `gif` is null when the open fails, which both callers
// check first.
struct GifFile {
  GifSource src;
  GifFileType* gif = nullptr;
  explicit GifFile(std::string_view bytes) : src{bytes} {
    int err = 0;
    gif = DGifOpen(&src, gif_read_bytes, &err);
  }
  ~GifFile() {
    int err = 0;
    if (gif != nullptr) DGifCloseFile(gif, &err);
  }
};

// Skips an extension's sub-blocks, noting the transparent index of a
// graphic control block.
bool gif_take_extension(GifFileType* gif, int& transparent) {
  int code = 0;
  GifByteType* ext = nullptr;
  if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
  // ext[0] is the sub-block's length, bit 0 of ext[1] says that a transparent index is given, and
  // ext[4] is that index.
  if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4 && (ext[1] & 1) != 0) transparent = ext[4];
  // Read on to the null that ends the extension; otherwise the next record would be looked for in
  // the middle of its data.
  while (ext != nullptr) {
    if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
  }
  return true;
}

// Draws onto a canvas the caller has already filled: pixels that are transparent, or that the
// frame does not cover, keep that fill.
bool gif_draw_frame(GifFileType* gif, int transparent, Pixels& px) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
  const GifImageDesc& d = gif->Image;
  // A frame's own colour map takes precedence over the screen's.
  const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
  if (map == nullptr || d.Width <= 0 || d.Height <= 0) return false;
  if (!within_decode_budget(static_cast<std::uint32_t>(d.Width), static_cast<std::uint32_t>(d.Height))) return false;
  std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
  auto put_line = [&](int row) {
    // The frame may reach past the screen, so it is clipped: at Left 5 with Width 10 on a screen 8
    // wide, only x 0 to 2 are drawn.
    const long y = static_cast<long>(d.Top) + row;
    if (y < 0 || y >= static_cast<long>(px.height)) return;
    for (int x = 0; x < d.Width; ++x) {
      const long cx = static_cast<long>(d.Left) + x;
      if (cx < 0 || cx >= static_cast<long>(px.width)) continue;
      const int index = line[static_cast<std::size_t>(x)];
      if (index == transparent || index >= map->ColorCount) continue;
      std::uint8_t* out = px.data.data() + (static_cast<std::size_t>(y) * px.width + cx) * px.channels;
      out[0] = map->Colors[index].Red;
      out[1] = map->Colors[index].Green;
      out[2] = map->Colors[index].Blue;
      if (px.channels == 4) out[3] = 255;
    }
  };
  if (d.Interlace) {
    // Interlaced rows arrive in four passes. For a height of 10 they are 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int row = kStart[pass]; row < d.Height; row += kStep[pass]) {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return false;
        put_line(row);
      }
    }
  } else {
    for (int row = 0; row < d.Height; ++row) {
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return false;
      put_line(row);
    }
  }
  return true;
}

}  // namespace

// Opening the file reads the screen's size, so no frame is decoded here.
std::optional<ImageProbe> probe_gif(std::string_view bytes) {
  if (!has_gif_signature(bytes)) return std::nullopt;
  GifFile f(bytes);
  if (f.gif == nullptr) return std::nullopt;
  return ImageProbe{ImageFormat::gif, static_cast<std::uint32_t>(f.gif->SWidth),
                    static_cast<std::uint32_t>(f.gif->SHeight)};
}

std::optional<Pixels> decode_gif(std::string_view bytes) {
  if (!has_gif_signature(bytes)) return std::nullopt;
  GifFile f(bytes);
  if (f.gif == nullptr) return std::nullopt;
  const auto sw = static_cast<std::uint32_t>(f.gif->SWidth);
  const auto sh = static_cast<std::uint32_t>(f.gif->SHeight);
  if (!within_decode_budget(sw, sh)) return std::nullopt;
  // No colour index equals -1, so it stands for no transparency.
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(f.gif, &type) == GIF_ERROR) return std::nullopt;
    if (type == EXTENSION_RECORD_TYPE) {
      if (!gif_take_extension(f.gif, transparent)) return std::nullopt;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return std::nullopt;  // ended without a frame
    Pixels px;
    px.width = sw;
    px.height = sh;
    // The graphic control block comes before its frame, so transparency is settled by now. With
    // four channels the zero fill below is fully transparent.
    px.channels = transparent >= 0 ? 4 : 3;
    px.data.assign(static_cast<std::size_t>(sw) * sh * px.channels, 0);
    // Outside the first frame an opaque picture shows the background colour.
    const ColorMapObject* screen = f.gif->SColorMap;
    if (px.channels == 3 && screen != nullptr && f.gif->SBackGroundColor < screen->ColorCount) {
      const GifColorType bg = screen->Colors[f.gif->SBackGroundColor];
      for (std::size_t i = 0; i < px.data.size(); i += 3) {
        px.data[i] = bg.Red;
        px.data[i + 1] = bg.Green;
        px.data[i + 2] = bg.Blue;
      }
    }
    // A frame that fails partway gives no picture, not a partial one.
    if (!gif_draw_frame(f.gif, transparent, px)) return std::nullopt;
    return px;
  }
}

}  // namespace zazuv::assets::codec
