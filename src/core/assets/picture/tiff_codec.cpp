// TIFF through libtiff, read from memory: the first directory's size for
// the probe, then the RGBA reader, which stops at the first error so a file
// cut short is not taken as whole. Messages of the library are swallowed.
#include <tiffio.h>

#include <cstdarg>

#include <algorithm>
#include <cstring>

#include "core/assets/picture/codecs.hpp"

namespace zazuv::assets::codec {
namespace {

// A read position over the caller's bytes. It is only a view, so those bytes must outlive the
// TiffFile that holds it.
struct TiffSource {
  std::string_view bytes;
  toff_t at = 0;
};

// Copies at most what is left: with 10 bytes and at = 8, a request for 4 yields 2 and leaves at =
// 10. The test against the end comes first, since the subtraction below would wrap for a position
// past it.
tmsize_t tiff_read_proc(thandle_t h, void* buf, tmsize_t size) {
  auto* src = static_cast<TiffSource*>(h);
  if (size <= 0 || src->at >= src->bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), src->bytes.size() - src->at);
  std::memcpy(buf, src->bytes.data() + src->at, n);
  src->at += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_write_proc(thandle_t, void*, tmsize_t) { return 0; }
// SEEK_SET leaves base at 0. The new position is not held to the size; a read from beyond the end
// yields 0 bytes.
toff_t tiff_seek_proc(thandle_t h, toff_t off, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = src->at;
  if (whence == SEEK_END) base = src->bytes.size();
  src->at = base + off;
  return src->at;
}
int tiff_close_proc(thandle_t) { return 0; }
toff_t tiff_size_proc(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
// Returning 0 tells libtiff that there is no mapping, so it uses the read and seek procedures
// instead.
int tiff_map_proc(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap_proc(thandle_t, void*, toff_t) {}
// A non-zero return marks the message as handled, which keeps libtiff from passing it on to its
// global handlers.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The explicit length 4 matters: each pattern holds a NUL, at which a view made from the bare
// literal would end.
bool has_tiff_signature(std::string_view b) {
  return b.size() >= 4 && (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4)) ||
                           b.starts_with(std::string_view("II+\0", 4)) || b.starts_with(std::string_view("MM\0+", 4)));
}

// Owns the open libtiff handle. The handle keeps the address of src, so an object must stay where
// it was built and not be copied. After a failed open tif is null, and size and has_alpha must not
// be called.
struct TiffFile {
  TiffSource src;
  TIFF* tif = nullptr;
  explicit TiffFile(std::string_view bytes) : src{bytes} {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxDecodePixels * 4));
    tif = TIFFClientOpenExt("picture", "rm", &src, tiff_read_proc, tiff_write_proc, tiff_seek_proc, tiff_close_proc,
                            tiff_size_proc, tiff_map_proc, tiff_unmap_proc, opts);
    TIFFOpenOptionsFree(opts);
  }
  ~TiffFile() {
    if (tif != nullptr) TIFFClose(tif);
  }
  bool size(std::uint32_t& w, std::uint32_t& h) const {
    return TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1;
  }
  // Extra samples of another kind do not count as alpha, so such a file decodes to three channels.
  // The kinds array belongs to libtiff and is not freed here.
  bool has_alpha() const {
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1 || kinds == nullptr) return false;
    return std::any_of(kinds, kinds + count,
                       [](std::uint16_t k) { return k == EXTRASAMPLE_ASSOCALPHA || k == EXTRASAMPLE_UNASSALPHA; });
  }
};

}  // namespace

std::optional<ImageProbe> probe_tiff(std::string_view bytes) {
  if (!has_tiff_signature(bytes)) return std::nullopt;
  TiffFile f(bytes);
  std::uint32_t w = 0, h = 0;
  if (f.tif == nullptr || !f.size(w, h)) return std::nullopt;
  return ImageProbe{ImageFormat::tiff, w, h};
}

std::optional<Pixels> decode_tiff(std::string_view bytes) {
  if (!has_tiff_signature(bytes)) return std::nullopt;
  TiffFile f(bytes);
  std::uint32_t w = 0, h = 0;
  // The budget is checked before the raster is allocated, since w and h are only what the file
  // claims.
  if (f.tif == nullptr || !f.size(w, h) || !within_decode_budget(w, h)) return std::nullopt;
  // libtiff writes its reason into this buffer and expects room for 1024 characters; the text is
  // not used.
  char message[1024];
  if (TIFFRGBAImageOK(f.tif, message) != 1) return std::nullopt;
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
  // The orientation puts the top row first, where libtiff's plain RGBA reader starts at the
  // bottom. The final 1 asks it to stop on an error.
  if (TIFFReadRGBAImageOriented(f.tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1) != 1) return std::nullopt;
  Pixels px;
  px.width = w;
  px.height = h;
  px.channels = f.has_alpha() ? 4 : 3;
  px.data.resize(raster.size() * px.channels);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    // Each raster value packs one pixel, and the macros take out its channels. With three channels
    // pixel 2 starts at byte 6, with four at byte 8.
    std::uint8_t* out = px.data.data() + i * px.channels;
    out[0] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    out[1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    out[2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    if (px.channels == 4) out[3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
  }
  return px;
}

}  // namespace zazuv::assets::codec
